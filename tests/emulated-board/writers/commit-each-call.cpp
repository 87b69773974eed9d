// Preloaded (LD_PRELOAD) into the wallpaper service on the emulated board for
// the recording in which every call of the write path ends in a journal
// commit of its own. After each call that can change a file or folder, once
// it has succeeded, every file system is synced: sync(2) writes back the
// dirty data (which is when ext4 allocates delayed blocks), commits the
// journal and returns once the card has it all, so the next call starts a
// transaction of its own. That is the finest grouping of the calls into
// commits a board can meet; a later commit timer, another process's fsync
// or writeback under memory pressure only merge neighbouring calls into one
// commit, and every state those leave at a commit is one of these.
//
// Each synced call is reported on standard error, for the host to read
// from the unit's journal:
//
//     tovik-board-commit: CALL ARGUMENT = RESULT
//
// Calls the program makes around the C library's exported functions are not
// seen; the host checks that the writer's own steps were.
//
// Test image only, never part of the package.

// The fortified headers define open() and openat() inline themselves.
#undef _FORTIFY_SOURCE

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// The C library's own function of that name, which this one stands in for.
template<typename Function>
Function* nextOf(const char* name)
{
    return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

void commit(const char* call, const char* argument, long result)
{
    int saved = errno;
    ::sync();
    char line[512];
    int n = std::snprintf(line, sizeof line, "tovik-board-commit: %s %s = %ld\n", call, argument, result);
    if (n > 0)
        // Not write(): that is this library's own.
        ::syscall(SYS_write, 2, line, n < static_cast<int>(sizeof line) ? n : static_cast<int>(sizeof line) - 1);
    errno = saved;
}

// Standard error (a socket to the journal) or a pipe is not the card.
bool onFileSystem(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
}

void commitFd(const char* call, int fd, long result)
{
    if (!onFileSystem(fd))
        return;
    char argument[32];
    std::snprintf(argument, sizeof argument, "fd %d", fd);
    commit(call, argument, result);
}

void commitPath(const char* call, const char* path, long result) { commit(call, path ? path : "(null)", result); }

bool takesMode(int flags) { return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE; }

// Opening changes the card only when it creates or truncates.
bool changesOnOpen(int flags) { return (flags & (O_CREAT | O_TRUNC)) || (flags & O_TMPFILE) == O_TMPFILE; }

// The path, and the flags that say how the open changed the card.
void commitOpen(const char* call, const char* path, int flags, int fd)
{
    if (fd < 0 || !changesOnOpen(flags) || !onFileSystem(fd))
        return;
    char argument[320];
    std::snprintf(argument, sizeof argument, "%s%s%s%s", path ? path : "(null)",
                  (flags & O_TMPFILE) == O_TMPFILE ? " O_TMPFILE" : "", flags & O_CREAT ? " O_CREAT" : "",
                  flags & O_TRUNC ? " O_TRUNC" : "");
    commit(call, argument, fd);
}

} // namespace

// The stand-ins. STAND_IN(type, name, (parameters), (arguments), whether it
// did something, the commit): the C library's function is called, then, if
// it did something, the commit made. The opens take their mode only when
// they create.
#define STAND_IN(Result, name, parameters, arguments, didSomething, commitCall)                                        \
    extern "C" Result name parameters                                                                                  \
    {                                                                                                                  \
        static auto* next = nextOf<Result parameters>(#name);                                                          \
        Result result = next arguments;                                                                                \
        if (didSomething)                                                                                              \
            commitCall;                                                                                                \
        return result;                                                                                                 \
    }

#define OPEN_STAND_IN(name, parameters, arguments)                                                                     \
    extern "C" int name parameters                                                                                     \
    {                                                                                                                  \
        mode_t mode = 0;                                                                                               \
        if (takesMode(flags)) {                                                                                        \
            va_list rest;                                                                                              \
            va_start(rest, flags);                                                                                     \
            mode = static_cast<mode_t>(va_arg(rest, int));                                                             \
            va_end(rest);                                                                                              \
        }                                                                                                              \
        static auto* next = nextOf<int parameters>(#name);                                                             \
        int fd = next arguments;                                                                                       \
        commitOpen(#name, path, flags, fd);                                                                            \
        return fd;                                                                                                     \
    }

OPEN_STAND_IN(open, (const char* path, int flags, ...), (path, flags, mode))
OPEN_STAND_IN(open64, (const char* path, int flags, ...), (path, flags, mode))
OPEN_STAND_IN(openat, (int directory, const char* path, int flags, ...), (directory, path, flags, mode))
OPEN_STAND_IN(openat64, (int directory, const char* path, int flags, ...), (directory, path, flags, mode))
// What _FORTIFY_SOURCE makes of an open without a mode.
STAND_IN(int, __open_2, (const char* path, int flags), (path, flags), true, commitOpen("__open_2", path, flags, result))
STAND_IN(int, __openat_2, (int directory, const char* path, int flags), (directory, path, flags), true,
         commitOpen("__openat_2", path, flags, result))
STAND_IN(int, creat, (const char* path, mode_t mode), (path, mode), result >= 0, commitPath("creat", path, result))

STAND_IN(ssize_t, write, (int fd, const void* buffer, size_t size), (fd, buffer, size), result > 0,
         commitFd("write", fd, result))
STAND_IN(ssize_t, pwrite, (int fd, const void* buffer, size_t size, off_t at), (fd, buffer, size, at), result > 0,
         commitFd("pwrite", fd, result))
STAND_IN(ssize_t, pwrite64, (int fd, const void* buffer, size_t size, off_t at), (fd, buffer, size, at), result > 0,
         commitFd("pwrite64", fd, result))
STAND_IN(ssize_t, writev, (int fd, const struct iovec* pieces, int count), (fd, pieces, count), result > 0,
         commitFd("writev", fd, result))
STAND_IN(ssize_t, pwritev, (int fd, const struct iovec* pieces, int count, off_t at), (fd, pieces, count, at),
         result > 0, commitFd("pwritev", fd, result))

STAND_IN(int, ftruncate, (int fd, off_t length), (fd, length), result == 0, commitFd("ftruncate", fd, result))
STAND_IN(int, ftruncate64, (int fd, off_t length), (fd, length), result == 0, commitFd("ftruncate64", fd, result))
STAND_IN(int, truncate, (const char* path, off_t length), (path, length), result == 0,
         commitPath("truncate", path, result))
STAND_IN(int, fallocate, (int fd, int mode, off_t at, off_t length), (fd, mode, at, length), result == 0,
         commitFd("fallocate", fd, result))
STAND_IN(int, fchmod, (int fd, mode_t mode), (fd, mode), result == 0, commitFd("fchmod", fd, result))
STAND_IN(int, fchmodat, (int directory, const char* path, mode_t mode, int flags), (directory, path, mode, flags),
         result == 0, commitPath("fchmodat", path, result))
STAND_IN(int, chmod, (const char* path, mode_t mode), (path, mode), result == 0, commitPath("chmod", path, result))
STAND_IN(int, fchown, (int fd, uid_t owner, gid_t group), (fd, owner, group), result == 0,
         commitFd("fchown", fd, result))
STAND_IN(int, fsetxattr, (int fd, const char* name, const void* value, size_t size, int flags),
         (fd, name, value, size, flags), result == 0, commitFd("fsetxattr", fd, result))
STAND_IN(int, setxattr, (const char* path, const char* name, const void* value, size_t size, int flags),
         (path, name, value, size, flags), result == 0, commitPath("setxattr", path, result))
STAND_IN(int, fremovexattr, (int fd, const char* name), (fd, name), result == 0, commitFd("fremovexattr", fd, result))

STAND_IN(int, fsync, (int fd), (fd), result == 0, commitFd("fsync", fd, result))
STAND_IN(int, fdatasync, (int fd), (fd), result == 0, commitFd("fdatasync", fd, result))

STAND_IN(int, link, (const char* from, const char* to), (from, to), result == 0, commitPath("link", to, result))
STAND_IN(int, linkat, (int fromDirectory, const char* from, int toDirectory, const char* to, int flags),
         (fromDirectory, from, toDirectory, to, flags), result == 0, commitPath("linkat", to, result))
STAND_IN(int, rename, (const char* from, const char* to), (from, to), result == 0, commitPath("rename", to, result))
STAND_IN(int, renameat, (int fromDirectory, const char* from, int toDirectory, const char* to),
         (fromDirectory, from, toDirectory, to), result == 0, commitPath("renameat", to, result))
STAND_IN(int, renameat2, (int fromDirectory, const char* from, int toDirectory, const char* to, unsigned flags),
         (fromDirectory, from, toDirectory, to, flags), result == 0, commitPath("renameat2", to, result))
STAND_IN(int, unlink, (const char* path), (path), result == 0, commitPath("unlink", path, result))
STAND_IN(int, unlinkat, (int directory, const char* path, int flags), (directory, path, flags), result == 0,
         commitPath("unlinkat", path, result))
STAND_IN(int, mkdir, (const char* path, mode_t mode), (path, mode), result == 0, commitPath("mkdir", path, result))
STAND_IN(int, mkdirat, (int directory, const char* path, mode_t mode), (directory, path, mode), result == 0,
         commitPath("mkdirat", path, result))

// Closing a file written to: ext4 starts the writeback of a file that was
// truncated and rewritten (auto_da_alloc) here.
extern "C" int close(int fd)
{
    static auto* next = nextOf<int(int)>("close");
    int mode = ::fcntl(fd, F_GETFL);
    bool written = mode >= 0 && (mode & O_ACCMODE) != O_RDONLY && onFileSystem(fd);
    int result = next(fd);
    if (written && result == 0)
        commit("close", "written file", result);
    return result;
}
