#include "boot/run.hpp"

#include "boot/board_facts.hpp"
#include "boot/boot_source.hpp"
#include "boot/memory_limit.hpp"
#include "boot/overlay.hpp"
#include "common/call_deadline.hpp"
#include "common/error.hpp"
#include "common/read_file.hpp"
#include "common/report.hpp"
#include "common/settings.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <exception>
#include <optional>
#include <new>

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
    // Nor a file-size limit (ulimit -f) below the wallpaper's size: the
    // write then fails with EFBIG and is reported like any failed write.
    std::signal(SIGXFSZ, SIG_IGN);
    // An inherited SIG_IGN would make the kernel reap findmnt by itself, and
    // its exit status would be lost to waitpid().
    std::signal(SIGCHLD, SIG_DFL);
    prepareCallDeadlines();
    limitMemory();
    // An exception that cannot be caught (one leaving a destructor) would
    // abort the process; it too ends in the failure report and status 2.
    std::set_terminate([] { endRunWithFailure(Error::make("terminate called")); });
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
    // At a cold boot findmnt spends most of its start waiting for the disk,
    // and the look at the wallpaper would wait for it too: the look is taken
    // while findmnt runs. A failed look is reported in its turn, after the
    // facts.
    BootSourceQuery findmnt = startBootSourceQuery();
    ErrorOr<WallpaperLook> look = lookAtWallpaper();
    TovikBootSource bootSource = std::move(findmnt).wait();
    writeReportLine(bootSource.value);
    writeReportLine(kernelRelease.value);

    return stampWallpaper(
        {std::move(kernelRelease), std::move(version), std::move(freq), std::move(pinout), std::move(bootSource)},
        std::move(look));
}

} // namespace

int runAndReport(const std::function<ErrorOr<void>()>& body)
{
    // Made up front: when memory has run out, there may be none left to say so.
    const Error outOfMemory = Error::make(errnoReason(ENOMEM));
    // Whatever is thrown, the image library has been stopped by the time it
    // is caught here (its owner lives inside the body).
    try {
        if (auto result = body(); !result) {
            writeFailureReport(result.error());
            return 2;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        writeFailureReport(outOfMemory);
    } catch (const std::exception& exception) {
        writeFailureReport(Error::make(exception.what()));
    } catch (...) {
        writeFailureReport(Error::make("unknown exception"));
    }
    return 2;
}

int runWallpaper()
{
    prepareProcess();
    return runAndReport(run);
}

} // namespace tovik
