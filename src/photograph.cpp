#include "photograph.hpp"

#include "read_file.hpp"

#include <cerrno>
#include <sys/stat.h>

namespace tovik {

ErrorOr<std::optional<Photograph>> examinePhotograph(const std::string& path)
{
    struct stat st;
    auto file = openRegularFile(path, st);
    // Missing, unreadable or a folder: the library's error names it better
    // when it tries. What is not a regular file never reaches it.
    if (!file && file.error().systemError != 0)
        return std::nullopt;
    if (!file)
        return std::unexpected(file.error());
    if (st.st_size > photographCap)
        return std::unexpected(Error::fromErrno("read", path, EFBIG));
    std::string bytes = TRY(readOpenFile(file->get(), st, photographCap, path));
    Hash128 hash = hashBytes(bytes);
    return Photograph{std::move(bytes), hash};
}

} // namespace tovik
