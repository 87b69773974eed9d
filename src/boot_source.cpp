/*
 * Names the boot medium from the source of the root mount, which findmnt prints. When findmnt
 * cannot be run, fails or prints a source that matches no medium, the fixed label stands in; an
 * unreadable MMC report costs only the bracketed part.
 */
#include "boot_source.hpp"

#include "byte_text.hpp"
#include "mmc_report.hpp"
#include "process_spawn.hpp"
#include "read_file.hpp"
#include "settings.hpp"

#include <sys/wait.h>

#include <cstdlib>

namespace tovik {

namespace {

constexpr std::string_view unknownMediumLabel = "ОС загружена с неизвестного носителя";

ErrorOr<std::string> findRootSource()
{
    std::string findmnt = TRY(lookPath("findmnt", std::getenv("PATH")));
    ChildOutput child = TRY(runAndCollect(findmnt, {"findmnt", "-no", "SOURCE", "/"}));
    // WEXITSTATUS() means something only after a normal exit, so a child ended by a signal is
    // sorted out first.
    if (!WIFEXITED(child.waitStatus) || WEXITSTATUS(child.waitStatus) != 0)
        return std::unexpected(Error::make("findmnt failed"));
    // A returned member is not moved from implicitly: without std::move the text would be copied.
    return std::move(child.standardOutput);
}

} // namespace

TovikBootSource getBootSourceText()
{
    auto output = findRootSource();
    if (!output)
        return {std::string(unknownMediumLabel)};
    if (const Medium* medium = findMedium(*output))
        return {formatBootSourceText(medium->label, medium->mmcDevice)};
    return {std::string(unknownMediumLabel)};
}

std::string formatBootSourceText(std::string_view label, std::string_view mmcDevice)
{
    auto ios = readMMCIOS(mmcDevice);
    // Both values or neither: a report with a timing but no clock still gives the bare label,
    // never half-filled brackets.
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
    return parseMMCIOS(TRY(readWholeFile(joinPath({mmcDebugDir, mmcDevice, "ios"}))));
}

} // namespace tovik
