// The photograph's file, looked at before the image library sees it, and
// read for the library as the very bytes that were looked at.
#pragma once

#include "common/content_hash.hpp"
#include "common/error.hpp"
#include "common/unique_fd.hpp"
#include "drawing/drawing_interface.hpp"

#include <sys/stat.h>

#include <optional>
#include <string>

namespace tovik {

// The photograph, opened once, before the image library may see it, and
// refused there when the library could not read it without waiting or
// without end: a FIFO, device or socket ("read PATH: not a regular file"),
// or a file larger than any photograph the library is allowed to decode
// ("read PATH: file too large"). At almost every boot only its hash is
// needed; it is read whole, from the same open file, only to be drawn.
class PhotographFile {
public:
    // Nothing, and no error, for a photograph that is missing, unreadable or
    // a folder: the library's own error names it better when it tries.
    static ErrorOr<std::optional<PhotographFile>> open(const std::string& path);

    // The hash of its bytes, read through one small buffer: no copy of the
    // photograph is made.
    ErrorOr<Hash128> hash() const;

    // Its bytes, whole, and their hash: what the library is given.
    ErrorOr<Photograph> read() const;

private:
    PhotographFile() = default;

    UniqueFd m_fd;
    struct stat m_st {};
    std::string m_path;
};

} // namespace tovik
