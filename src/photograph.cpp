#include "photograph.hpp"

#include "unique_fd.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace tovik {

namespace {

// The library decodes at most 32 megapixels; no photograph of that size
// comes near this, whatever its format.
constexpr off_t photographCap = 256 * 1024 * 1024;

} // namespace

ErrorOr<std::optional<Hash128>> examinePhotograph(const std::string& path)
{
    // O_NONBLOCK: opening a FIFO without a writer must not wait.
    UniqueFd file = openRetrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (!file)
        return std::nullopt;
    struct stat st;
    if (::fstat(file.get(), &st) != 0)
        return std::unexpected(Error::fromErrno("read", path, errno));
    if (S_ISDIR(st.st_mode))
        return std::nullopt;
    if (!S_ISREG(st.st_mode))
        return std::unexpected(Error::make("read " + path + ": not a regular file"));
    if (st.st_size > photographCap)
        return std::unexpected(Error::fromErrno("read", path, EFBIG));
    return TRY(hashFile(file.get(), photographCap, path));
}

} // namespace tovik
