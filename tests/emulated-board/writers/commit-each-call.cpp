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
    if (result < 0 || !onFileSystem(fd))
        return;
    char argument[32];
    std::snprintf(argument, sizeof argument, "fd %d", fd);
    commit(call, argument, result);
}

void commitPath(const char* call, const char* path, long result)
{
    if (result >= 0)
        commit(call, path ? path : "(null)", result);
}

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

extern "C" {

int open(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (takesMode(flags)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    static auto* next = nextOf<int(const char*, int, ...)>("open");
    int fd = next(path, flags, mode);
    commitOpen("open", path, flags, fd);
    return fd;
}

int open64(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (takesMode(flags)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    static auto* next = nextOf<int(const char*, int, ...)>("open64");
    int fd = next(path, flags, mode);
    commitOpen("open64", path, flags, fd);
    return fd;
}

int openat(int directory, const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (takesMode(flags)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    static auto* next = nextOf<int(int, const char*, int, ...)>("openat");
    int fd = next(directory, path, flags, mode);
    commitOpen("openat", path, flags, fd);
    return fd;
}

int openat64(int directory, const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (takesMode(flags)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    static auto* next = nextOf<int(int, const char*, int, ...)>("openat64");
    int fd = next(directory, path, flags, mode);
    commitOpen("openat64", path, flags, fd);
    return fd;
}

// What _FORTIFY_SOURCE makes of an open without a mode.
int __open_2(const char* path, int flags)
{
    static auto* next = nextOf<int(const char*, int)>("__open_2");
    int fd = next(path, flags);
    commitOpen("__open_2", path, flags, fd);
    return fd;
}

int __openat_2(int directory, const char* path, int flags)
{
    static auto* next = nextOf<int(int, const char*, int)>("__openat_2");
    int fd = next(directory, path, flags);
    commitOpen("__openat_2", path, flags, fd);
    return fd;
}

int creat(const char* path, mode_t mode)
{
    static auto* next = nextOf<int(const char*, mode_t)>("creat");
    int fd = next(path, mode);
    commitPath("creat", path, fd);
    return fd;
}

ssize_t write(int fd, const void* buffer, size_t size)
{
    static auto* next = nextOf<ssize_t(int, const void*, size_t)>("write");
    ssize_t n = next(fd, buffer, size);
    if (n > 0)
        commitFd("write", fd, n);
    return n;
}

ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset)
{
    static auto* next = nextOf<ssize_t(int, const void*, size_t, off_t)>("pwrite");
    ssize_t n = next(fd, buffer, size, offset);
    if (n > 0)
        commitFd("pwrite", fd, n);
    return n;
}

ssize_t pwrite64(int fd, const void* buffer, size_t size, off_t offset)
{
    static auto* next = nextOf<ssize_t(int, const void*, size_t, off_t)>("pwrite64");
    ssize_t n = next(fd, buffer, size, offset);
    if (n > 0)
        commitFd("pwrite64", fd, n);
    return n;
}

ssize_t writev(int fd, const struct iovec* pieces, int count)
{
    static auto* next = nextOf<ssize_t(int, const struct iovec*, int)>("writev");
    ssize_t n = next(fd, pieces, count);
    if (n > 0)
        commitFd("writev", fd, n);
    return n;
}

ssize_t pwritev(int fd, const struct iovec* pieces, int count, off_t offset)
{
    static auto* next = nextOf<ssize_t(int, const struct iovec*, int, off_t)>("pwritev");
    ssize_t n = next(fd, pieces, count, offset);
    if (n > 0)
        commitFd("pwritev", fd, n);
    return n;
}

int ftruncate(int fd, off_t length)
{
    static auto* next = nextOf<int(int, off_t)>("ftruncate");
    int result = next(fd, length);
    commitFd("ftruncate", fd, result);
    return result;
}

int ftruncate64(int fd, off_t length)
{
    static auto* next = nextOf<int(int, off_t)>("ftruncate64");
    int result = next(fd, length);
    commitFd("ftruncate64", fd, result);
    return result;
}

int truncate(const char* path, off_t length)
{
    static auto* next = nextOf<int(const char*, off_t)>("truncate");
    int result = next(path, length);
    commitPath("truncate", path, result);
    return result;
}

int fallocate(int fd, int mode, off_t offset, off_t length)
{
    static auto* next = nextOf<int(int, int, off_t, off_t)>("fallocate");
    int result = next(fd, mode, offset, length);
    commitFd("fallocate", fd, result);
    return result;
}

int fchmod(int fd, mode_t mode)
{
    static auto* next = nextOf<int(int, mode_t)>("fchmod");
    int result = next(fd, mode);
    commitFd("fchmod", fd, result);
    return result;
}

int fchmodat(int directory, const char* path, mode_t mode, int flags)
{
    static auto* next = nextOf<int(int, const char*, mode_t, int)>("fchmodat");
    int result = next(directory, path, mode, flags);
    commitPath("fchmodat", path, result);
    return result;
}

int chmod(const char* path, mode_t mode)
{
    static auto* next = nextOf<int(const char*, mode_t)>("chmod");
    int result = next(path, mode);
    commitPath("chmod", path, result);
    return result;
}

int fchown(int fd, uid_t owner, gid_t group)
{
    static auto* next = nextOf<int(int, uid_t, gid_t)>("fchown");
    int result = next(fd, owner, group);
    commitFd("fchown", fd, result);
    return result;
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags)
{
    static auto* next = nextOf<int(int, const char*, const void*, size_t, int)>("fsetxattr");
    int result = next(fd, name, value, size, flags);
    commitFd("fsetxattr", fd, result);
    return result;
}

int setxattr(const char* path, const char* name, const void* value, size_t size, int flags)
{
    static auto* next = nextOf<int(const char*, const char*, const void*, size_t, int)>("setxattr");
    int result = next(path, name, value, size, flags);
    commitPath("setxattr", path, result);
    return result;
}

int fremovexattr(int fd, const char* name)
{
    static auto* next = nextOf<int(int, const char*)>("fremovexattr");
    int result = next(fd, name);
    commitFd("fremovexattr", fd, result);
    return result;
}

int fsync(int fd)
{
    static auto* next = nextOf<int(int)>("fsync");
    int result = next(fd);
    commitFd("fsync", fd, result);
    return result;
}

int fdatasync(int fd)
{
    static auto* next = nextOf<int(int)>("fdatasync");
    int result = next(fd);
    commitFd("fdatasync", fd, result);
    return result;
}

int link(const char* from, const char* to)
{
    static auto* next = nextOf<int(const char*, const char*)>("link");
    int result = next(from, to);
    commitPath("link", to, result);
    return result;
}

int linkat(int fromDirectory, const char* from, int toDirectory, const char* to, int flags)
{
    static auto* next = nextOf<int(int, const char*, int, const char*, int)>("linkat");
    int result = next(fromDirectory, from, toDirectory, to, flags);
    commitPath("linkat", to, result);
    return result;
}

int rename(const char* from, const char* to)
{
    static auto* next = nextOf<int(const char*, const char*)>("rename");
    int result = next(from, to);
    commitPath("rename", to, result);
    return result;
}

int renameat(int fromDirectory, const char* from, int toDirectory, const char* to)
{
    static auto* next = nextOf<int(int, const char*, int, const char*)>("renameat");
    int result = next(fromDirectory, from, toDirectory, to);
    commitPath("renameat", to, result);
    return result;
}

int renameat2(int fromDirectory, const char* from, int toDirectory, const char* to, unsigned flags)
{
    static auto* next = nextOf<int(int, const char*, int, const char*, unsigned)>("renameat2");
    int result = next(fromDirectory, from, toDirectory, to, flags);
    commitPath("renameat2", to, result);
    return result;
}

int unlink(const char* path)
{
    static auto* next = nextOf<int(const char*)>("unlink");
    int result = next(path);
    commitPath("unlink", path, result);
    return result;
}

int unlinkat(int directory, const char* path, int flags)
{
    static auto* next = nextOf<int(int, const char*, int)>("unlinkat");
    int result = next(directory, path, flags);
    commitPath("unlinkat", path, result);
    return result;
}

int mkdir(const char* path, mode_t mode)
{
    static auto* next = nextOf<int(const char*, mode_t)>("mkdir");
    int result = next(path, mode);
    commitPath("mkdir", path, result);
    return result;
}

int mkdirat(int directory, const char* path, mode_t mode)
{
    static auto* next = nextOf<int(int, const char*, mode_t)>("mkdirat");
    int result = next(directory, path, mode);
    commitPath("mkdirat", path, result);
    return result;
}

// Closing a file written to: ext4 starts the writeback of a file that was
// truncated and rewritten (auto_da_alloc) here.
int close(int fd)
{
    static auto* next = nextOf<int(int)>("close");
    int mode = ::fcntl(fd, F_GETFL);
    bool written = mode >= 0 && (mode & O_ACCMODE) != O_RDONLY && onFileSystem(fd);
    int result = next(fd);
    if (written && result == 0)
        commit("close", "written file", result);
    return result;
}

} // extern "C"
