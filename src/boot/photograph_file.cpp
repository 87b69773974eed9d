#include "boot/photograph_file.hpp"

#include "common/limits.hpp"
#include "common/read_file.hpp"
#include "common/system_calls.hpp"

#include <cerrno>
#include <fcntl.h>

namespace tovik {

ErrorOr<std::optional<PhotographFile>> PhotographFile::open(const std::string& path)
{
    PhotographFile photograph;
    photograph.m_path = path;
    auto file = openRegularFile(path, photograph.m_st);
    // Missing or unreadable: the library's error names it when it tries. A
    // folder, or what is not a regular file, never reaches it.
    if (!file && file.error().systemError != 0 && file.error().systemError != EISDIR)
        return std::nullopt;
    if (!file)
        return std::unexpected(file.error());
    if (photograph.m_st.st_size > photographCap)
        return std::unexpected(Error::fromErrno("read", path, EFBIG));
    // It is read whole in any case: asked for now, a cold disk reads it
    // while the wallpaper and its record are looked at. Only advice.
    ::posix_fadvise(file->get(), 0, 0, POSIX_FADV_WILLNEED);
    photograph.m_fd = std::move(*file);
    return photograph;
}

ErrorOr<Hash128> PhotographFile::hash() const
{
    TRY(system::rewind(m_fd.get(), m_path));
    return hashFile(m_fd.get(), photographCap, m_path);
}

ErrorOr<Photograph> PhotographFile::read() const
{
    TRY(system::rewind(m_fd.get(), m_path));
    std::string bytes = TRY(readOpenFile(m_fd.get(), m_st, photographCap, m_path));
    const Hash128 hash = hashBytes(bytes);
    return Photograph{std::move(bytes), hash};
}

} // namespace tovik
