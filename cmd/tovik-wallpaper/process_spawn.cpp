#include "process_spawn.hpp"

#include "byte_text.hpp"
#include "unique_fd.hpp"

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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

// posix_spawn's attributes and file actions, destroyed on every way out.
struct SpawnSetup {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    SpawnSetup()
    {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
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
                return std::unexpected(Error::make(
                    "exec: \"" + std::string(name) + "\": cannot run executable found relative to current directory"));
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
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);

    SpawnSetup setup;
    // We ignore SIGPIPE ourselves, and an ignored signal survives exec; the
    // child also must not inherit whatever mask we were started with.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.get(), STDOUT_FILENO);
    // Dropped unread: the null device never fills up and blocks the child.
    posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid;
    if (int err = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ))
        return std::unexpected(Error::fromErrno("fork/exec " + program, err));
    // Only the child may hold the write end, or reading never sees the end.
    writeEnd.reset();

    ChildOutput result;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        result.standardOutput.append(buffer, static_cast<size_t>(n));
    }
    readEnd.reset();

    // Wait even when reading failed, so no zombie is left behind.
    while (::waitpid(pid, &result.waitStatus, 0) < 0) {
        if (errno != EINTR)
            return std::unexpected(Error::fromErrno("wait " + program, errno));
    }
    return result;
}

} // namespace tovik
