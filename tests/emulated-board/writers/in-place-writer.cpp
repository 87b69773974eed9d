// Unsafe writers of the wallpaper, for the emulated board's power-cut replay
// alone: they write the new picture into the wallpaper's own file, as a
// careless change to src/boot/wallpaper_store.cpp might, so that the replay can
// show it tells them from the real store. With TOVIK_IN_PLACE_FLAGS=O_TRUNC
// the file is emptied first (a power cut between the truncation and the new
// bytes leaves an empty wallpaper); with 0 the new bytes go over the old ones
// (a power cut mid-write leaves a mix of both, and a shorter picture keeps
// the old one's tail). Either way the file is synced before the run ends,
// like the real store's.
//
// Linked with the program's own objects in place of the real store
// (tests/emulated-board/writers/CMakeLists.txt); never part of the package.
#include "boot/wallpaper_store.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tovik {

WallpaperStore::WallpaperStore(UniqueFd folder, std::string path, std::string folderPath, std::string name)
    : m_folder(std::move(folder))
    , m_path(std::move(path))
    , m_folderPath(std::move(folderPath))
    , m_name(std::move(name))
{
}

ErrorOr<std::optional<WallpaperStore>> WallpaperStore::open(const std::string& path)
{
    const size_t slash = path.rfind('/');
    std::string folderPath = path.substr(0, slash), name = path.substr(slash + 1);
    int folder = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // As the real store: no folder, no desktop.
    if (folder < 0 && errno == ENOENT)
        return std::nullopt;
    if (folder < 0)
        return std::unexpected(Error::fromErrno("open", folderPath, errno));
    return WallpaperStore(UniqueFd(folder), path, std::move(folderPath), std::move(name));
}

// Always drawn anew, so that every boot writes.
std::optional<WallpaperStore::Shown> WallpaperStore::shownPicture() const { return std::nullopt; }

ErrorOr<void> WallpaperStore::replace(std::string_view content, std::optional<Hash128>) const
{
    int fd = ::openat(m_folder.get(), m_name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | TOVIK_IN_PLACE_FLAGS, 0644);
    if (fd < 0)
        return std::unexpected(Error::fromErrno("open", m_path, errno));
    while (!content.empty()) {
        ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int err = n < 0 ? errno : ENOSPC;
            ::close(fd);
            return std::unexpected(Error::fromErrno("write", m_path, err));
        }
        content.remove_prefix(static_cast<size_t>(n));
    }
    if (::fsync(fd) != 0) {
        int err = errno;
        ::close(fd);
        return std::unexpected(Error::fromErrno("fsync", m_path, err));
    }
    ::close(fd);
    return {};
}

} // namespace tovik
