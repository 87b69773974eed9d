/*
 * Turns the C convention of a negative result and errno into return values. A failed call becomes
 * an Error built from errno, the subject and the caller's source location, or, in stat(),
 * accessible(), unlinkAt() and the two attribute functions, just an empty optional or false. Reads
 * and writes are single calls, so looping over a short count is left to the caller. Several
 * wrappers share the C function's name, so the leading :: is what reaches the real call.
 */
#include "common/system_calls.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>

namespace tovik::system {

namespace {

// Makes `call` again while a signal interrupts it.
template<typename Call>
auto retried(Call call)
{
    // Declared before the loop because the condition of a do-while cannot see names from its body.
    decltype(call()) result;
    do
        result = call();
    while (result < 0 && errno == EINTR);
    return result;
}

} // namespace

ErrorOr<UniqueFd> open(const std::string& path, int flags, mode_t mode, Where where)
{
    // Slow devices and FUSE can block in open(), and a signal then ends it.
    int fd = retried([&] { return ::open(path.c_str(), flags, mode); });
    if (fd < 0)
        return std::unexpected(Error::fromErrno("open", path, errno, where));
    return UniqueFd(fd);
}

ErrorOr<UniqueFd> openAt(int directory, const std::string& name, int flags, mode_t mode, std::string_view what,
                         Where where)
{
    int fd = retried([&] { return ::openat(directory, name.c_str(), flags, mode); });
    if (fd < 0)
        return std::unexpected(Error::fromErrno("open", what, errno, where));
    return UniqueFd(fd);
}

ErrorOr<size_t> read(int fd, std::span<char> buffer, std::string_view what, Where where)
{
    // A read broken off after some bytes returns their count, not EINTR, so calling again neither
    // skips nor repeats data.
    ssize_t n = retried([&] { return ::read(fd, buffer.data(), buffer.size()); });
    if (n < 0)
        return std::unexpected(Error::fromErrno("read", what, errno, where));
    return static_cast<size_t>(n);
}

ErrorOr<size_t> pread(int fd, std::span<char> buffer, off_t offset, std::string_view what, Where where)
{
    ssize_t n = retried([&] { return ::pread(fd, buffer.data(), buffer.size(), offset); });
    if (n < 0)
        return std::unexpected(Error::fromErrno("read", what, errno, where));
    return static_cast<size_t>(n);
}

ErrorOr<void> rewind(int fd, std::string_view what, Where where)
{
    // Fails with ESPIPE on a pipe or socket, which cannot be read twice.
    if (::lseek(fd, 0, SEEK_SET) < 0)
        return std::unexpected(Error::fromErrno("read", what, errno, where));
    return {};
}

ErrorOr<size_t> write(int fd, std::string_view bytes, std::string_view what, Where where)
{
    // With 100 bytes offered and 60 taken this gives 60, and the caller has to offer the last 40
    // again.
    ssize_t n = retried([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (n < 0)
        return std::unexpected(Error::fromErrno("write", what, errno, where));
    return static_cast<size_t>(n);
}

ErrorOr<struct stat> fstat(int fd, std::string_view what, Where where)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return std::unexpected(Error::fromErrno("read", what, errno, where));
    return st;
}

std::optional<struct stat> stat(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return st;
}

bool accessible(const std::string& path, int mode)
{
    return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

ErrorOr<void> fsync(int fd, std::string_view what, Where where)
{
    // EINTR from fsync() leaves it unknown what reached the disk: not
    // retried, reported.
    if (::fsync(fd) != 0)
        return std::unexpected(Error::fromErrno("fsync", what, errno, where));
    return {};
}

ErrorOr<void> fchmod(int fd, mode_t mode, std::string_view what, Where where)
{
    if (::fchmod(fd, mode) != 0)
        return std::unexpected(Error::fromErrno("chmod", what, errno, where));
    return {};
}

ErrorOr<void> renameAt(int directory, const std::string& from, const std::string& to, std::string_view what,
                       Where where)
{
    // An existing `to` is replaced in one step: whoever opens that name gets the old file or the
    // new one.
    if (::renameat(directory, from.c_str(), directory, to.c_str()) != 0)
        return std::unexpected(Error::fromErrno("rename", what, errno, where));
    return {};
}

bool unlinkAt(int directory, const std::string& name) { return ::unlinkat(directory, name.c_str(), 0) == 0; }

std::optional<std::string> attribute(int fd, const char* name, size_t cap)
{
    // A value longer than `cap` fails with ERANGE and gives nothing, not a cut one. `cap` must be
    // above 0, since a size of 0 only asks for the value's length.
    std::string value(cap, '\0');
    ssize_t length = ::fgetxattr(fd, name, value.data(), value.size());
    if (length < 0)
        return std::nullopt;
    value.resize(static_cast<size_t>(length));
    return value;
}

bool setAttribute(int fd, const char* name, std::string_view value)
{
    return ::fsetxattr(fd, name, value.data(), value.size(), 0) == 0;
}

ErrorOr<int> poll(std::span<pollfd> fds, std::chrono::steady_clock::time_point until, std::string_view what,
                  Where where)
{
    int ready = retried([&] {
        // Worked out anew on each retry, from the fixed end time. Once that has passed, the clamp
        // gives 0, as ppoll() refuses a negative timeout; the descriptors are still looked at
        // once.
        auto left = std::max(until - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration(0));
        // 2.5 s left becomes 2 s and 500000000 ns; the nanoseconds must stay below a whole second.
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        struct timespec timeout = {static_cast<time_t>(seconds.count()),
                                   static_cast<long>(std::chrono::nanoseconds(left - seconds).count())};
        // ppoll() for the nanosecond timeout, and because it is the one call
        // behind poll() on every architecture (arm64 has no poll system call).
        return ::ppoll(fds.data(), fds.size(), &timeout, nullptr);
    });
    if (ready < 0)
        return std::unexpected(Error::fromErrno("poll", what, errno, where));
    return ready;
}

ErrorOr<int> waitpid(pid_t pid, std::string_view what, Where where)
{
    // Success reaps the child, so a second wait for it fails. The status is raw: exit code 2
    // arrives as 512, for WEXITSTATUS() to take apart.
    int status = 0;
    if (retried([&] { return ::waitpid(pid, &status, 0); }) < 0)
        return std::unexpected(Error::fromErrno("wait", what, errno, where));
    return status;
}

ErrorOr<bool> hasExited(pid_t pid, std::string_view what, Where where)
{
    // Zeroed because waitid() also returns 0 when nothing has exited yet; si_pid tells the two
    // apart.
    siginfo_t info = {};
    // WNOWAIT leaves the child waitable, so waitpid() can still collect its status.
    if (retried([&] { return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT); }) < 0) {
        if (errno == ECHILD)
            return true;
        return std::unexpected(Error::fromErrno("wait", what, errno, where));
    }
    return info.si_pid != 0;
}

} // namespace tovik::system
