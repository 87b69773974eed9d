// Unsafe writers of the wallpaper, for the emulated board's power-cut replay
// alone: they write the new picture into the wallpaper's own file, as a
// careless change to src/wallpaper_store.cpp might, so that the replay can
// show it tells them from the real store. With TOVIK_IN_PLACE_FLAGS=O_TRUNC
// the file is emptied first (a power cut between the truncation and the new
// bytes leaves an empty wallpaper); with 0 the new bytes go over the old ones
// (a power cut mid-write leaves a mix of both, and a shorter picture keeps
// the old one's tail). Either way the file is synced before the run ends,
// like the real store's.
//
// Linked with the program's own objects in place of the real store
// (tests/emulated-board/writers/CMakeLists.txt); never part of the package.
#include "wallpaper_store.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tovik {

// Always drawn anew, so that every boot writes.
bool showsPicture(const std::string&, Hash128) { return false; }

ErrorOr<bool> replaceWallpaper(const std::string& path, std::string_view content, std::optional<Hash128>)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | TOVIK_IN_PLACE_FLAGS, 0644);
    if (fd < 0) {
        // As the real store: no folder, no desktop.
        if (errno == ENOENT)
            return false;
        return std::unexpected(Error::fromErrno("open", path, errno));
    }
    while (!content.empty()) {
        ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int err = n < 0 ? errno : ENOSPC;
            ::close(fd);
            return std::unexpected(Error::fromErrno("write", path, err));
        }
        content.remove_prefix(static_cast<size_t>(n));
    }
    if (::fsync(fd) != 0) {
        int err = errno;
        ::close(fd);
        return std::unexpected(Error::fromErrno("fsync", path, err));
    }
    ::close(fd);
    return true;
}

} // namespace tovik
