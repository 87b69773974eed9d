// What each fuzz target demands of the program for one input. Each check
// returns the first broken rule, or an empty text when all hold; the fuzz
// targets (fuzz/target.cpp, built once per target) abort on a non-empty
// one, and tests/faults/fuzz_inputs_test.cpp replays the seeds and the
// inputs kept in fuzz/regressions/ through the same checks. The text
// readers are held to reference.hpp; the readers of photographs, of the
// record and of objects' notes to the libraries that decode them.
#pragma once

#include "boot/mmc_report.hpp"
#include "common/byte_text.hpp"
#include "elf_checks.hpp"
#include "jpeg_checks.hpp"
#include "record_checks.hpp"
#include "reference.hpp"
#include "tiff_checks.hpp"
#include "webp_checks.hpp"

#include <ostream>
#include <string>
#include <string_view>

namespace tovik::fuzz {

inline bool within(std::string_view part, std::string_view whole)
{
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

inline std::string checkWhiteSpace(std::string_view input)
{
    std::string_view trimmed = trimSpace(input);
    if (!trimmed.empty() && !within(trimmed, input))
        return "trimSpace: result is not a part of its input";
    std::string_view expected = reference::trim(input);
    if (trimmed.size() != expected.size() || (!trimmed.empty() && trimmed.data() != expected.data()))
        return "trimSpace: differs from the decoding trim";
    if (trimSpace(trimmed) != trimmed)
        return "trimSpace: not idempotent";
    if (!trimmed.empty()) {
        std::vector<reference::Character> characters = reference::characters(trimmed);
        if (reference::isWhiteSpace(characters.front()) || reference::isWhiteSpace(characters.back()))
            return "trimSpace: white space left at an end";
    }
    std::vector<std::string_view> fields = splitFields(input);
    std::vector<std::string_view> expectedFields = reference::fields(input);
    if (fields.size() != expectedFields.size())
        return "splitFields: field count differs from the decoding split";
    for (size_t i = 0; i < fields.size(); ++i)
        if (fields[i].empty() || fields[i].data() != expectedFields[i].data() ||
            fields[i].size() != expectedFields[i].size())
            return "splitFields: field " + std::to_string(i) + " differs from the decoding split";
    return {};
}

inline std::string checkClock(std::string_view line)
{
    std::string clock = parseMMCClock(line);
    if (clock != reference::clock(line))
        return "parseMMCClock: gave \"" + clock + "\", the rules \"" + reference::clock(line) + "\"";
    return {};
}

inline std::string checkTimingSpec(std::string_view line)
{
    std::string timing = parseMMCTimingSpec(line);
    if (timing != reference::timingSpec(line))
        return "parseMMCTimingSpec: gave \"" + timing + "\", the rules \"" + reference::timingSpec(line) + "\"";
    if (line.find(timing) == std::string_view::npos)
        return "parseMMCTimingSpec: result is not a part of the line";
    if (reference::trim(timing) != timing)
        return "parseMMCTimingSpec: result not trimmed";
    return {};
}

inline std::string checkIOS(std::string_view report)
{
    MMCIOS ios = parseMMCIOS(report);
    reference::IOS expected = reference::ios(report);
    if (ios.timingSpec != expected.timingSpec)
        return "parseMMCIOS: timing \"" + ios.timingSpec + "\", the rules \"" + expected.timingSpec + "\"";
    if (ios.clockMHz != expected.clockMHz)
        return "parseMMCIOS: clock \"" + ios.clockMHz + "\", the rules \"" + expected.clockMHz + "\"";
    return {};
}

inline std::string checkMedium(std::string_view findmntOutput)
{
    const Medium* medium = findMedium(findmntOutput);
    reference::Medium expected = reference::medium(findmntOutput);
    std::string_view host = medium ? medium->mmcDevice : "";
    if (host != expected.host)
        return "findMedium: host \"" + std::string(host) + "\", the rules \"" + expected.host + "\"";
    if (medium && medium->label != expected.label)
        return "findMedium: label \"" + std::string(medium->label) + "\", the rules \"" + expected.label + "\"";
    if (medium && trimSpace(findmntOutput) != medium->rootSource)
        return "findMedium: chose a medium whose root source is not the output";
    return {};
}

// The fuzz targets by name: fuzz/seeds/NAME and fuzz/regressions/NAME hold
// each one's inputs.
struct Target {
    const char* name;
    std::string (*check)(std::string_view input);
    // Failure messages name the target instead of dumping its bytes.
    friend void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }
};

inline constexpr Target targets[] = {
    {"white_space", checkWhiteSpace},
    {"mmc_clock", checkClock},
    {"mmc_timing_spec", checkTimingSpec},
    {"mmc_ios", checkIOS},
    {"medium", checkMedium},
    {"jpeg_trim", jpeg::checkTrim},
    {"webp_trim", webp::checkTrim},
    {"tiff_trim", tiff::checkTrim},
    {"record_segments", record::checkSegments},
    {"record_parser", record::checkParser},
    {"elf_notes", elf::checkNotes},
};

constexpr const Target* findTarget(std::string_view name)
{
    for (const Target& target : targets)
        if (name == target.name)
            return &target;
    return nullptr;
}

} // namespace tovik::fuzz
