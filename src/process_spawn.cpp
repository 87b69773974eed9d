#include "process_spawn.hpp"

#include "byte_text.hpp"
#include "unique_fd.hpp"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

ErrorOr<ChildOutput> runAndCollect(const std::string& program, const std::vector<std::string>& arguments)
{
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
    // Only the child may hold the write ends, or reading never sees the end.
    writeEnd.reset();
    execWriteEnd.reset();

    int execError = 0;
    ssize_t n;
    do
        n = ::read(execReadEnd.get(), &execError, sizeof execError);
    while (n < 0 && errno == EINTR);
    execReadEnd.reset();

    ChildOutput result;
    if (n <= 0) {
        char buffer[16384];
        for (;;) {
            n = ::read(readEnd.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            result.standardOutput.append(buffer, static_cast<size_t>(n));
        }
    }
    readEnd.reset();

    // Waited for on every way out, so no zombie is left behind.
    while (::waitpid(pid, &result.waitStatus, 0) < 0) {
        if (errno != EINTR)
            return std::unexpected(Error::fromErrno("wait", program, errno));
    }
    if (n > 0)
        return std::unexpected(Error::fromErrno("fork/exec", program, execError));
    return result;
}

} // namespace tovik
