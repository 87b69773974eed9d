/*
 * Finds the medium behind the root mount by running findmnt, then adds bus timing and clock from
 * the MMC host's report. The child is started first and collected later in wait(), so a failed
 * start travels inside the query and surfaces only there. Failures shorten the text instead of
 * reaching the caller.
 */
#include "boot/boot_source.hpp"

#include "boot/child_process.hpp"
#include "boot/mmc_report.hpp"
#include "boot/path_search.hpp"
#include "common/byte_text.hpp"
#include "common/limits.hpp"
#include "common/read_file.hpp"
#include "common/settings.hpp"

#include <sys/wait.h>

#include <cstdlib>

namespace tovik {

namespace {

constexpr std::string_view unknownMediumLabel = "ОС загружена с неизвестного носителя";

ErrorOr<StartedChild> startFindmnt()
{
    std::string findmnt = TRY(lookPath("findmnt", std::getenv("PATH")));
    // With -n and -o SOURCE, findmnt prints just the source of "/", with no heading to strip.
    return startChild(findmnt, {"findmnt", "-no", "SOURCE", "/"}, {findmntDeadline, findmntOutputCap, findmntGrace});
}

ErrorOr<std::string> rootSource(ErrorOr<StartedChild> findmnt)
{
    // The inner TRY passes on a failed start, the outer one a failed collect().
    ChildOutput child = TRY(TRY(std::move(findmnt)).collect());
    // The exit status has meaning only after a normal exit, so a child killed by a signal fails
    // first.
    if (!WIFEXITED(child.waitStatus) || WEXITSTATUS(child.waitStatus) != 0)
        return std::unexpected(Error::make("findmnt failed"));
    return std::move(child.standardOutput);
}

} // namespace

BootSourceQuery::BootSourceQuery(ErrorOr<StartedChild> findmnt)
    : m_findmnt(std::move(findmnt))
{
}

BootSourceQuery startBootSourceQuery() { return BootSourceQuery(startFindmnt()); }

TovikBootSource BootSourceQuery::wait() &&
{
    auto output = rootSource(std::move(m_findmnt));
    if (!output)
        return {std::string(unknownMediumLabel)};
    if (const Medium* medium = findMedium(*output))
        return {formatBootSourceText(medium->label, medium->mmcDevice)};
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
    return parseMMCIOS(TRY(readWholeFile(joinPath({mmcDebugDir, mmcDevice, "ios"}))));
}

} // namespace tovik
