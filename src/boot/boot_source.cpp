#include "boot/boot_source.hpp"

#include "boot/child_process.hpp"
#include "boot/mmc_report.hpp"
#include "boot/path_search.hpp"
#include "common/byte_text.hpp"
#include "common/read_file.hpp"
#include "common/settings.hpp"

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>

namespace tovik {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view unknownMediumLabel = "ОС загружена с неизвестного носителя";

// findmnt answers from the kernel's mount table in milliseconds, even on a
// slow board busy booting; one that has not answered in 5 s never will, and
// the desktop waits no longer for it.
constexpr std::chrono::milliseconds findmntDeadline = 5s;
// Its answer is one device path; 64 KiB is far more, and bounds our memory
// against one that prints without end.
constexpr size_t findmntOutputCap = 64 * 1024;
// Once findmnt has exited, what it printed is already in the pipe and whole.
// Something it started may keep the pipe open; that is waited for this long,
// then killed, and what findmnt printed is judged as usual, by its exit.
constexpr std::chrono::milliseconds findmntGrace = 200ms;

ErrorOr<StartedChild> startFindmnt()
{
    std::string findmnt = TRY(lookPath("findmnt", std::getenv("PATH")));
    return startChild(findmnt, {"findmnt", "-no", "SOURCE", "/"}, {findmntDeadline, findmntOutputCap, findmntGrace});
}

ErrorOr<std::string> rootSource(ErrorOr<StartedChild> findmnt)
{
    ChildOutput child = TRY(TRY(std::move(findmnt)).collect());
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

TovikBootSource getBootSourceText() { return startBootSourceQuery().wait(); }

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
