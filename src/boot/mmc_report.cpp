/*
 * Turns two kinds of system text into values: an MMC host's report, cut into lines whose prefix
 * picks the parser, and findmnt's answer, compared with a fixed table. Text that does not fit
 * gives an empty string or nullptr, not an error.
 */
#include "boot/mmc_report.hpp"

#include "common/byte_text.hpp"

namespace tovik {

namespace {

constexpr Medium media[] = {
    {"/dev/mmcblk1p1", "ОС загружена с eMMC", "mmc1"},
    {"/dev/mmcblk0p1", "ОС загружена с SD-карты", "mmc0"},
};

} // namespace

MMCIOS parseMMCIOS(std::string_view report)
{
    MMCIOS ios;
    // A later line wins, even when it yields nothing.
    for (std::string_view piece : splitAll(report, '\n')) {
        std::string_view line = trimSpace(piece);
        if (line.starts_with("timing spec:"))
            ios.timingSpec = parseMMCTimingSpec(line);
        else if (line.starts_with("clock:"))
            ios.clockMHz = parseMMCClock(line);
    }
    return ios;
}

std::string parseMMCTimingSpec(std::string_view line)
{
    // "timing spec:\t9 (mmc HS200)": the name is in the parentheses.
    size_t open = line.find('(');
    size_t close = line.rfind(')');
    // In "a) (b" the last ')' comes before the first '(', and the length computed below would wrap
    // around.
    if (open == std::string_view::npos || close == std::string_view::npos || open > close)
        return {};
    std::string_view name = trimSpace(line.substr(open + 1, close - open - 1));
    if (name.starts_with("mmc "))
        name.remove_prefix(4);
    if (name.starts_with("sd "))
        name.remove_prefix(3);
    return std::string(trimSpace(name));
}

std::string parseMMCClock(std::string_view line)
{
    // "clock:\t\t200000000 Hz"
    std::vector<std::string_view> fields = splitFields(line);
    if (fields.size() < 2)
        return {};
    std::optional<int64_t> hertz = parseInt64(fields[1]);
    if (!hertz)
        return {};
    // Whole megahertz only: the division drops the remainder, so 52500000 gives "52 MHz" and
    // 999999 gives "0 MHz".
    return std::to_string(*hertz / 1000000) + " MHz";
}

// The result points into the static table, so it stays valid until the program ends and is not the
// caller's to free.
const Medium* findMedium(std::string_view findmntOutput)
{
    std::string_view rootSource = trimSpace(findmntOutput);
    for (const Medium& medium : media)
        if (rootSource == medium.rootSource)
            return &medium;
    return nullptr;
}

} // namespace tovik
