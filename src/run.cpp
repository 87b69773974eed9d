#include "run.hpp"

#include "board_facts.hpp"
#include "boot_source.hpp"
#include "error.hpp"
#include "overlay.hpp"
#include "read_file.hpp"
#include "report.hpp"
#include "settings.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tovik {

namespace {

// Whatever state the process was started in, make it one the run can rely on.
void prepareProcess()
{
    // With a standard descriptor closed, the next open() would take its
    // number, and the report would land in a fact file or the photograph.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
    // A standard error whose reader has gone must not end the run.
    std::signal(SIGPIPE, SIG_IGN);
    // An inherited SIG_IGN would make the kernel reap findmnt by itself, and
    // its exit status would be lost to waitpid().
    std::signal(SIGCHLD, SIG_DFL);
}

ErrorOr<void> run()
{
    TovikVersion version{TRY(readWholeFile(tovikVersionFile))};
    TovikFreq freq{TRY(readWholeFile(tovikFreqFile))};
    TovikPinout pinout{TRY(readWholeFile(tovikPinoutFile))};
    TovikKernelRelease kernelRelease = TRY(readKernelRelease());

    writeReportLine(version.value);
    writeReportLine(freq.value);
    writeReportLine(pinout.value);
    TovikBootSource bootSource = getBootSourceText();
    writeReportLine(bootSource.value);
    writeReportLine(kernelRelease.value);

    return stampWallpaper(
        {std::move(kernelRelease), std::move(version), std::move(freq), std::move(pinout), std::move(bootSource)});
}

} // namespace

int runWallpaper()
{
    prepareProcess();
    if (auto result = run(); !result) {
        writeFailureReport(result.error());
        return 2;
    }
    return 0;
}

} // namespace tovik
