#include "boot/child_process.hpp"

#include "common/limits.hpp"
#include "common/system_calls.hpp"
#include "common/unique_fd.hpp"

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

// Runs in the child of vfork(), on the parent's memory, with every signal
// blocked: only system calls, nothing that allocates, takes a lock or
// writes anything but its own stack and errno, until exec or _exit.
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

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How often the exit is looked for where there is no pidfd to announce it.
constexpr auto exitTick = 10ms;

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
        if (awaitExit(Clock::now() + killedChildWait))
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
            auto ready = system::poll({&exit, 1}, Clock::now(), m_program);
            return ready && *ready > 0;
        }
        // Already reaped elsewhere (an inherited SIG_IGN for SIGCHLD) counts
        // as exited, and reap() says why. Any other failure leaves the exit
        // unseen, for the deadline to end.
        auto exited = system::hasExited(m_pid, m_program);
        return exited && *exited;
    }

    // Waits for the exit until `until`.
    bool awaitExit(Clock::time_point until) const
    {
        for (;;) {
            if (hasExited())
                return true;
            Clock::time_point now = Clock::now();
            if (now >= until)
                return false;
            pollfd exit = {m_pidfd.get(), POLLIN, 0};
            if (!system::poll(m_pidfd ? std::span(&exit, 1) : std::span<pollfd>(),
                              m_pidfd ? until : std::min(until, now + exitTick), m_program))
                return false;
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
        auto status = system::waitpid(m_pid, m_program);
        m_pid = -1;
        return status;
    }

private:
    pid_t m_pid;
    const std::string& m_program;
    UniqueFd m_pidfd;
};

// The watch over a started child, as a small state machine:
//   running   the child runs: its output is collected and a failed exec
//             reported; its exit moves to draining, the deadline kills it;
//   draining  the child has exited, so what it printed is complete: the
//             pipe is read to its end, or until the grace has passed, when
//             what the child started (and still holds the pipe) is killed
//             and what is in the pipe is taken without waiting for more;
//   done      nothing is left to read; the child is reaped.
class ChildWatch {
public:
    ChildWatch(RunningChild& child, UniqueFd output, UniqueFd execReport, const std::string& program,
               const ChildBounds& bounds)
        : m_child(child)
        , m_output(std::move(output))
        , m_execReport(std::move(execReport))
        , m_program(program)
        , m_bounds(bounds)
        , m_deadline(Clock::now() + bounds.deadline)
    {
    }

    ErrorOr<std::string> collect()
    {
        while (m_state != State::done)
            TRY(step());
        return std::move(m_collected);
    }

private:
    enum class State { running, draining, done };

    // One wait, and what it brought.
    ErrorOr<void> step()
    {
        pollfd fds[3];
        nfds_t count = 0;
        pollfd* execReport = m_execReport ? &(fds[count++] = {m_execReport.get(), POLLIN, 0}) : nullptr;
        pollfd* output = m_output ? &(fds[count++] = {m_output.get(), POLLIN, 0}) : nullptr;
        const bool exitAnnounced = m_state == State::running && m_child.pidfd() >= 0;
        pollfd* exit = exitAnnounced ? &(fds[count++] = {m_child.pidfd(), POLLIN, 0}) : nullptr;

        Clock::time_point until = m_state == State::running ? m_deadline : m_graceEnd;
        if (m_state == State::running && !exitAnnounced)
            until = std::min(until, Clock::now() + exitTick);
        TRY(system::poll({fds, count}, until, m_program));

        if (execReport && execReport->revents != 0)
            TRY(readExecReport());
        if (output && output->revents != 0)
            TRY(readOutput());

        const Clock::time_point now = Clock::now();
        switch (m_state) {
        case State::running:
            if (exit ? exit->revents != 0 : m_child.hasExited()) {
                m_state = State::draining;
                m_graceEnd = now + m_bounds.grace;
            } else if (now >= m_deadline) {
                return std::unexpected(Error::make("run " + m_program + ": no exit within " +
                                                   std::to_string(m_bounds.deadline.count()) + " ms, killed"));
            }
            break;
        case State::draining:
            if (m_output && now >= m_graceEnd) {
                m_child.killGroup();
                TRY(takeWhatIsInThePipe());
                m_output.reset();
            }
            break;
        case State::done: break;
        }
        if (m_state == State::draining && !m_output && !m_execReport)
            m_state = State::done;
        return {};
    }

    // The errno of a failed exec, or the end once exec has closed the pipe.
    ErrorOr<void> readExecReport()
    {
        int execError = 0;
        auto n = system::read(m_execReport.get(), {reinterpret_cast<char*>(&execError), sizeof execError}, m_program);
        if (n && *n > 0)
            return std::unexpected(Error::fromErrno("fork/exec", m_program, execError));
        m_execReport.reset();
        return {};
    }

    // One read into what was collected, never past one byte over the cap.
    ErrorOr<void> readOutput()
    {
        char buffer[16384];
        size_t room = m_bounds.outputCap + 1 - m_collected.size();
        auto n = system::read(m_output.get(), {buffer, std::min(sizeof buffer, room)}, m_program);
        if (!n || *n == 0) {
            m_output.reset();
            return {};
        }
        m_collected.append(buffer, *n);
        if (m_collected.size() > m_bounds.outputCap)
            return std::unexpected(Error::make("run " + m_program + ": more than " +
                                               std::to_string(m_bounds.outputCap) + " bytes of output, killed"));
        return {};
    }

    ErrorOr<void> takeWhatIsInThePipe()
    {
        while (m_output) {
            pollfd output = {m_output.get(), POLLIN, 0};
            auto ready = system::poll({&output, 1}, Clock::now(), m_program);
            if (!ready || *ready == 0)
                break;
            TRY(readOutput());
        }
        return {};
    }

    RunningChild& m_child;
    UniqueFd m_output;
    UniqueFd m_execReport;
    const std::string& m_program;
    const ChildBounds& m_bounds;
    const Clock::time_point m_deadline;
    Clock::time_point m_graceEnd{};
    State m_state = State::running;
    std::string m_collected;
};

} // namespace

struct StartedChild::State {
    std::string program;
    ChildBounds bounds;
    std::optional<RunningChild> child;
    UniqueFd output;
    UniqueFd execReport;
};

StartedChild::StartedChild(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

StartedChild::StartedChild(StartedChild&&) noexcept = default;
StartedChild::~StartedChild() = default;

ErrorOr<StartedChild> startChild(const std::string& program, const std::vector<std::string>& arguments,
                                 const ChildBounds& bounds)
{
    auto state = std::make_unique<StartedChild::State>();
    state->program = program;
    state->bounds = bounds;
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

    // vfork(): the child borrows our memory until its exec, and we wait
    // until then. A fork() would copy our page tables for the child to throw
    // away, and every page either of us then wrote would be copied once more:
    // at boot that cost more than all of findmnt's own start. No handler of
    // ours may run in the child, on our memory: every signal stays blocked
    // until the child has set them all to their defaults.
    uint64_t everySignal = ~uint64_t{0}, ourMask = 0;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &everySignal, &ourMask, sizeof ourMask);
    pid_t pid = ::vfork();
    if (pid == 0)
        execChild(program.c_str(), argv.data(), writeEnd.get(), execWriteEnd.get());
    const int forkError = errno;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &ourMask, nullptr, sizeof ourMask);
    if (pid < 0)
        return std::unexpected(Error::fromErrno("fork", forkError));
    // The child does the same: the group exists before either of us goes on.
    // Fails harmlessly once the child has run exec (EACCES) or died.
    ::setpgid(pid, pid);
    state->child.emplace(pid, state->program, bounds.usePidfd);
    // Only the child may hold the write ends, or reading never sees the end.
    writeEnd.reset();
    execWriteEnd.reset();
    state->output = std::move(readEnd);
    state->execReport = std::move(execReadEnd);
    return StartedChild(std::move(state));
}

ErrorOr<ChildOutput> StartedChild::collect() &&
{
    State& state = *m_state;
    ChildOutput result;
    result.standardOutput =
        TRY(ChildWatch(*state.child, std::move(state.output), std::move(state.execReport), state.program, state.bounds)
                .collect());
    result.waitStatus = TRY(state.child->reap());
    return result;
}

ErrorOr<ChildOutput> runAndCollect(const std::string& program, const std::vector<std::string>& arguments,
                                   const ChildBounds& bounds)
{
    return TRY(startChild(program, arguments, bounds)).collect();
}

} // namespace tovik
