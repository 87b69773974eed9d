#include "read_file.hpp"

#include "unique_fd.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace tovik {

ErrorOr<std::string> readWholeFile(const std::string& path)
{
    // O_CLOEXEC: the findmnt child must not inherit what we hold open.
    UniqueFd file = openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (!file)
        return std::unexpected(Error::fromErrno("open", path, errno));

    // /proc and /sys report a size of 0 (or a page) whatever they hold, so
    // the size only seeds the buffer; the end is where read() returns 0.
    size_t capacity = 512;
    struct stat st;
    if (::fstat(file.get(), &st) == 0 && st.st_size > 0)
        capacity = std::max(capacity, static_cast<size_t>(st.st_size) + 1);

    std::string content;
    content.resize(capacity);
    size_t used = 0;
    for (;;) {
        if (used == content.size())
            content.resize(content.size() * 2);
        ssize_t n = ::read(file.get(), content.data() + used, content.size() - used);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(Error::fromErrno("read", path, errno));
        }
        if (n == 0)
            break;
        used += static_cast<size_t>(n);
    }
    content.resize(used);
    return content;
}

} // namespace tovik
