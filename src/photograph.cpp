#include "photograph.hpp"

#include "read_file.hpp"

#include <cerrno>
#include <sys/stat.h>

namespace tovik {

namespace {

// The library decodes at most 32 megapixels; no photograph of that size
// comes near this, whatever its format.
constexpr off_t photographCap = 256 * 1024 * 1024;

} // namespace

ErrorOr<std::optional<Hash128>> examinePhotograph(const std::string& path)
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
    return TRY(hashFile(file->get(), photographCap, path));
}

} // namespace tovik
