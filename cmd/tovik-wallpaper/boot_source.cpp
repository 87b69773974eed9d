/*
 * Asks findmnt what is mounted at /, looks the answer up in a fixed table and adds the matching
 * MMC host's timing and clock to the label. A failed or unmatched lookup ends in the unknown
 * label, while an unreadable or incomplete host report costs only the part in parentheses. Nothing
 * is cached, so each call runs findmnt again.
 */
#include "boot_source.hpp"

#include "byte_text.hpp"
#include "process_spawn.hpp"
#include "read_file.hpp"
#include "settings.hpp"

#include <sys/wait.h>

#include <cstdlib>

namespace tovik {

namespace {

constexpr std::string_view unknownMediumLabel = "ОС загружена с неизвестного носителя";

struct Medium {
    std::string_view rootSource;
    std::string_view label;
    std::string_view mmcDevice;
};

// Root sources are compared whole: /dev/mmcblk1p2 would count as unknown.
constexpr Medium media[] = {
    {"/dev/mmcblk1p1", "ОС загружена с eMMC", "mmc1"},
    {"/dev/mmcblk0p1", "ОС загружена с SD-карты", "mmc0"},
};

ErrorOr<std::string> findRootSource()
{
    std::string findmnt = TRY(lookPath("findmnt", std::getenv("PATH")));
    ChildOutput child = TRY(runAndCollect(findmnt, {"findmnt", "-no", "SOURCE", "/"}));
    // The order matters: WEXITSTATUS means something only for a child that exited, not for one
    // killed by a signal.
    if (!WIFEXITED(child.waitStatus) || WEXITSTATUS(child.waitStatus) != 0)
        return std::unexpected(Error::make("findmnt failed"));
    return std::move(child.standardOutput);
}

} // namespace

TovikBootSource getBootSourceText()
{
    auto output = findRootSource();
    if (!output)
        return {std::string(unknownMediumLabel)};
    // findmnt ends its output with a newline, which would defeat the exact comparison below.
    std::string_view rootSource = trimSpace(*output);
    for (const Medium& medium : media)
        if (rootSource == medium.rootSource)
            return {formatBootSourceText(medium.label, medium.mmcDevice)};
    return {std::string(unknownMediumLabel)};
}

std::string formatBootSourceText(std::string_view label, std::string_view mmcDevice)
{
    auto ios = readMMCIOS(mmcDevice);
    if (!ios || ios->timingSpec.empty() || ios->clockMHz.empty())
        return std::string(label);
    std::string text(label);
    text += " (";
    text += ios->timingSpec;
    text += " | ";
    text += ios->clockMHz;
    text += ')';
    return text;
}

ErrorOr<MMCIOS> readMMCIOS(std::string_view mmcDevice)
{
    std::string report = TRY(readWholeFile(joinPath({mmcDebugDir, mmcDevice, "ios"})));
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
    // With the last ')', nested parentheses stay in the name; the order check keeps the length
    // below from wrapping round on ")(".
    size_t close = line.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || open > close)
        return {};
    std::string_view name = trimSpace(line.substr(open + 1, close - open - 1));
    if (name.starts_with("mmc "))
        name.remove_prefix(4);
    // Tested after "mmc ", not instead of it, so "mmc sd X" loses both prefixes.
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
    // Whole division drops the fraction: 52000000 gives "52 MHz", and 400000 gives "0 MHz", which
    // is not empty and so is still shown.
    return std::to_string(*hertz / 1000000) + " MHz";
}

} // namespace tovik
