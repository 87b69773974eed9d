#include "process_spawn.hpp"

#include "byte_text.hpp"
#include "unique_fd.hpp"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>

extern char** environ;

namespace tovik {

namespace {

bool isExecutableFile(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    // Judged with the effective ids, the ones exec will use.
    return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

// The kernel's own sigaction layout. glibc's sigaction() refuses the two
// real-time signals it keeps for itself, and glibc's posix_spawn() leaves
// them ignored in the child, where an ignored signal survives exec.
struct KernelSigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    uint64_t mask;
};

constexpr int highestSignal = 64;

// Runs in the forked child: only async-signal-safe calls until exec.
[[noreturn]] void execChild(const char* program, char* const* argv, int output, int report)
{
    // A group of its own, so that whatever it starts can be killed with it.
    // The parent does the same; whichever comes first makes the group.
    ::setpgid(0, 0);
    KernelSigaction byDefault = {SIG_DFL, 0, nullptr, 0};
    for (int signal = 1; signal <= highestSignal; ++signal)
        ::syscall(SYS_rt_sigaction, signal, &byDefault, nullptr, sizeof byDefault.mask);
    uint64_t none = 0;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);

    // Close-on-exec: only the copies on 0 and 2 are meant for the child.
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0 && ::dup2(null, STDIN_FILENO) >= 0 && ::dup2(output, STDOUT_FILENO) >= 0 &&
        ::dup2(null, STDERR_FILENO) >= 0)
        ::execve(program, argv, environ);
    int err = errno;
    [[maybe_unused]] ssize_t ignored = ::write(report, &err, sizeof err);
    ::_exit(127);
}

using Nanoseconds = std::chrono::nanoseconds;
using namespace std::chrono_literals;

// How often the exit is looked for where there is no pidfd to announce it.
constexpr Nanoseconds exitTick = 10ms;
// How long a killed child is given to die. SIGKILL takes effect at once
// unless the child is held in the kernel (an uninterruptible wait on a dead
// device); such a one is left unreaped rather than holding us too.
constexpr Nanoseconds killedChildWait = 1s;

// steady_clock is CLOCK_MONOTONIC: the wall clock may be set at boot (by NTP or from a wrong
// RTC), and must neither stretch nor cut a deadline.
Nanoseconds monotonicNow() { return std::chrono::steady_clock::now().time_since_epoch(); }

// Waits for events on `fds` until the monotonic time `until` at the latest;
// 0 when it has come. An interrupting signal ends the wait early like any
// event does: callers look again and come back.
int pollUntil(pollfd* fds, nfds_t count, Nanoseconds until)
{
    Nanoseconds left = std::max(until - monotonicNow(), Nanoseconds(0));
    struct timespec timeout = {static_cast<time_t>(left.count() / 1000000000),
                               static_cast<long>(left.count() % 1000000000)};
    // ppoll() for the nanosecond timeout, and because it is the one call
    // behind poll() on every architecture (arm64 has no poll system call).
    return ::ppoll(fds, count, &timeout, nullptr);
}

// A started child, owned until it has been waited for. On every way out it
// is killed with its group unless it was reaped already, so nothing of it is
// left running and no zombie is left behind.
class RunningChild {
public:
    RunningChild(pid_t pid, const std::string& program, bool usePidfd)
        : m_pid(pid)
        , m_program(program)
    {
#ifdef SYS_pidfd_open
        // Readable once the child has exited (Linux 5.3 and later), so the
        // exit is seen at once. Where the kernel or an emulator lacks it
        // (ENOSYS), the exit is looked for in short ticks instead.
        if (usePidfd)
            m_pidfd = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
        (void)usePidfd;
#endif
    }
    ~RunningChild()
    {
        if (m_pid <= 0)
            return;
        killGroup();
        if (awaitExit(monotonicNow() + killedChildWait))
            static_cast<void>(reap());
    }
    RunningChild(const RunningChild&) = delete;
    RunningChild& operator=(const RunningChild&) = delete;

    // The pidfd to poll for the exit; -1 when the exit is looked for in ticks.
    int pidfd() const { return m_pidfd.get(); }

    // Whether the child has exited, without reaping it: until it is reaped,
    // its pid and with it the number of its group stay reserved, so that
    // killing the group never reaches a stranger.
    bool hasExited() const
    {
        if (m_pidfd) {
            pollfd exit = {m_pidfd.get(), POLLIN, 0};
            int ready;
            do
                ready = pollUntil(&exit, 1, Nanoseconds(0));
            while (ready < 0 && errno == EINTR);
            return ready > 0;
        }
        siginfo_t info = {};
        while (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
            // Already reaped elsewhere (an inherited SIG_IGN for SIGCHLD):
            // there is nothing left to wait for, and reap() says why. Any
            // other failure leaves the exit unseen, for the deadline to end.
            if (errno == ECHILD)
                return true;
            if (errno != EINTR)
                return false;
        }
        return info.si_pid != 0;
    }

    // Waits for the exit until the monotonic time `until`.
    bool awaitExit(Nanoseconds until) const
    {
        for (;;) {
            if (hasExited())
                return true;
            Nanoseconds now = monotonicNow();
            if (now >= until)
                return false;
            if (m_pidfd) {
                pollfd exit = {m_pidfd.get(), POLLIN, 0};
                pollUntil(&exit, 1, until);
            } else {
                pollUntil(nullptr, 0, std::min(until, now + exitTick));
            }
        }
    }

    // SIGKILL for the child and everything in its group. The child itself
    // too, in case it is not in the group: setpgid() fails on a child that
    // has already died.
    void killGroup() const
    {
        ::kill(-m_pid, SIGKILL);
        ::kill(m_pid, SIGKILL);
    }

    // Call once the child has exited: the wait returns at once.
    ErrorOr<int> reap()
    {
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0) {
            if (errno != EINTR) {
                m_pid = -1;
                return std::unexpected(Error::fromErrno("wait", m_program, errno));
            }
        }
        m_pid = -1;
        return status;
    }

private:
    pid_t m_pid;
    const std::string& m_program;
    UniqueFd m_pidfd;
};

} // namespace

ErrorOr<std::string> lookPath(std::string_view name, const char* searchPath)
{
    std::string_view entries = searchPath ? searchPath : "";
    if (!entries.empty()) {
        for (std::string_view directory : splitAll(entries, ':')) {
            if (directory.empty())
                directory = ".";
            std::string candidate = std::string(directory) + "/" + std::string(name);
            if (!isExecutableFile(candidate))
                continue;
            if (directory[0] != '/')
                return std::unexpected(Error::make("exec: \"" + std::string(name) +
                                                   "\": cannot run executable found relative to current directory"));
            return candidate;
        }
    }
    return std::unexpected(Error::make("exec: \"" + std::string(name) + "\": executable file not found in $PATH"));
}

ErrorOr<ChildOutput> runAndCollect(const std::string& program, const std::vector<std::string>& arguments,
                                   const ChildBounds& bounds)
{
    const Nanoseconds deadline = monotonicNow() + bounds.deadline;

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return std::unexpected(Error::fromErrno("pipe", errno));
    UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
    // Closed by a successful exec; otherwise carries the child's errno.
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return std::unexpected(Error::fromErrno("pipe", errno));
    UniqueFd execReadEnd(ends[0]), execWriteEnd(ends[1]);

    // Everything the child needs is made before the fork: it must not allocate.
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0)
        return std::unexpected(Error::fromErrno("fork", errno));
    if (pid == 0)
        execChild(program.c_str(), argv.data(), writeEnd.get(), execWriteEnd.get());
    // The child does the same: the group exists before either of us goes on.
    // Fails harmlessly once the child has run exec (EACCES) or died.
    ::setpgid(pid, pid);
    RunningChild child(pid, program, bounds.usePidfd);
    // Only the child may hold the write ends, or reading never sees the end.
    writeEnd.reset();
    execWriteEnd.reset();

    ChildOutput result;
    int execError = 0;
    std::optional<Nanoseconds> graceEnd; // set once the child has exited
    char buffer[16384];

    // One read from the output pipe into the result, never past one byte
    // over the cap; false when the child printed more than the cap.
    auto readOutput = [&]() -> bool {
        size_t room = bounds.outputCap + 1 - result.standardOutput.size();
        ssize_t n = ::read(readEnd.get(), buffer, std::min(sizeof buffer, room));
        if (n < 0 && errno == EINTR)
            return true;
        if (n <= 0) {
            readEnd.reset();
            return true;
        }
        result.standardOutput.append(buffer, static_cast<size_t>(n));
        return result.standardOutput.size() <= bounds.outputCap;
    };
    auto tooMuchOutput = [&] {
        return Error::make("run " + program + ": more than " + std::to_string(bounds.outputCap) +
                           " bytes of output, killed");
    };

    for (;;) {
        pollfd fds[3];
        nfds_t count = 0;
        int execSlot = -1, outputSlot = -1, exitSlot = -1;
        if (execReadEnd) {
            execSlot = static_cast<int>(count);
            fds[count++] = {execReadEnd.get(), POLLIN, 0};
        }
        if (readEnd) {
            outputSlot = static_cast<int>(count);
            fds[count++] = {readEnd.get(), POLLIN, 0};
        }
        if (!graceEnd && child.pidfd() >= 0) {
            exitSlot = static_cast<int>(count);
            fds[count++] = {child.pidfd(), POLLIN, 0};
        }
        Nanoseconds until = graceEnd ? *graceEnd : deadline;
        if (!graceEnd && child.pidfd() < 0)
            until = std::min(until, monotonicNow() + exitTick);

        if (pollUntil(fds, count, until) < 0 && errno != EINTR)
            return std::unexpected(Error::fromErrno("poll", program, errno));

        if (execSlot >= 0 && fds[execSlot].revents != 0) {
            ssize_t n = ::read(execReadEnd.get(), &execError, sizeof execError);
            // The errno of a failed exec, or the end once exec has closed it.
            if (n > 0)
                return std::unexpected(Error::fromErrno("fork/exec", program, execError));
            if (n == 0 || errno != EINTR)
                execReadEnd.reset();
        }
        if (outputSlot >= 0 && fds[outputSlot].revents != 0 && !readOutput())
            return std::unexpected(tooMuchOutput());
        if (!graceEnd && (exitSlot >= 0 ? fds[exitSlot].revents != 0 : child.hasExited()))
            graceEnd = monotonicNow() + bounds.grace;

        if (graceEnd && !readEnd && !execReadEnd)
            break;
        Nanoseconds now = monotonicNow();
        if (!graceEnd && now >= deadline)
            return std::unexpected(Error::make("run " + program + ": no exit within " +
                                               std::to_string(bounds.deadline.count()) + " ms, killed"));
        if (graceEnd && now >= *graceEnd) {
            // The child has exited, so what it printed is complete; only
            // something it started still holds the pipe. That goes, and what
            // is already in the pipe is taken without waiting for more.
            child.killGroup();
            while (readEnd) {
                pollfd output = {readEnd.get(), POLLIN, 0};
                int ready = pollUntil(&output, 1, Nanoseconds(0));
                if (ready == 0 || (ready < 0 && errno != EINTR))
                    break;
                if (ready > 0 && !readOutput())
                    return std::unexpected(tooMuchOutput());
            }
            break;
        }
    }

    result.waitStatus = TRY(child.reap());
    return result;
}

} // namespace tovik
