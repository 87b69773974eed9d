#include "common/read_file.hpp"

#include "common/system_calls.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <span>

namespace tovik {

ErrorOr<UniqueFd> openRegularFile(const std::string& path, struct stat& st, int moreFlags)
{
    // O_NONBLOCK: opening a FIFO that nobody writes to would otherwise wait
    // for a writer forever, and a device may wait for its hardware. It stays
    // on for the reads, where regular files ignore it, so that a kernel file
    // that would wait for data (as /proc/kmsg does) fails instead of holding
    // the boot. O_CLOEXEC: the findmnt child must not inherit what we hold
    // open. O_NOCTTY: a terminal named here must not become ours.
    UniqueFd file = TRY(system::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | moreFlags));
    st = TRY(system::fstat(file.get(), path));
    // Said before any read, as reading a folder would: the kernel's own
    // words for it.
    if (S_ISDIR(st.st_mode))
        return std::unexpected(Error::fromErrno("read", path, EISDIR));
    // A FIFO, a device or a socket may never end or never answer, and none
    // of them is where a fact is kept. No errno says this.
    if (!S_ISREG(st.st_mode))
        return std::unexpected(Error::make("read " + path + ": not a regular file"));
    return file;
}

ErrorOr<UniqueFd> openRegularFileLookedAt(const std::string& path, struct stat& st)
{
    UniqueFd seen = TRY(system::open(path, O_PATH | O_CLOEXEC));
    st = TRY(system::fstat(seen.get(), path));
    if (S_ISDIR(st.st_mode))
        return std::unexpected(Error::fromErrno("read", path, EISDIR));
    if (!S_ISREG(st.st_mode))
        return std::unexpected(Error::make("read " + path + ": not a regular file"));
    constexpr int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    // The descriptor's own link: the file looked at, whatever the path names
    // by now.
    auto opened = system::openAt(AT_FDCWD, "/proc/self/fd/" + std::to_string(seen.get()), flags, 0, path);
    if (opened || opened.error().systemError != ENOENT)
        return opened;
    // Without /proc, the path once more, and only if it still names the file
    // looked at.
    UniqueFd file = TRY(system::open(path, flags));
    const struct stat now = TRY(system::fstat(file.get(), path));
    if (now.st_dev != st.st_dev || now.st_ino != st.st_ino)
        return std::unexpected(Error::make("read " + path + ": replaced while it was read"));
    return file;
}

ErrorOr<std::string> readWholeFile(const std::string& path, size_t cap)
{
    struct stat st;
    UniqueFd file = TRY(openRegularFile(path, st));
    return readOpenFile(file.get(), st, cap, path);
}

ErrorOr<std::string> readOpenFile(int fd, const struct stat& st, size_t cap, const std::string& path,
                                  std::source_location where)
{
    // One byte past the cap tells a file at the cap from a longer one, and
    // nothing more is ever read or allocated. /proc, /sys and debugfs report
    // a size of 0 (or a page) whatever they hold, so the size only seeds the
    // buffer and the end is where read() returns 0.
    const size_t limit = cap + 1;
    size_t capacity = 512;
    if (st.st_size > 0)
        capacity = std::max(capacity, static_cast<size_t>(st.st_size) + 1);
    capacity = std::min(capacity, limit);

    std::string content;
    content.resize(capacity);
    size_t used = 0;
    while (used < limit) {
        if (used == content.size())
            content.resize(std::min(content.size() * 2, limit));
        size_t n = TRY(system::read(fd, std::span(content).subspan(used), path, where));
        if (n == 0)
            break;
        used += n;
    }
    if (used > cap)
        return std::unexpected(Error::fromErrno("read", path, EFBIG, where));
    content.resize(used);
    return content;
}

} // namespace tovik
