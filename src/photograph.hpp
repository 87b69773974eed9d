// The photograph, looked at before the image library sees it, and handed to
// the library as the very bytes that were looked at.
#pragma once

#include "content_hash.hpp"
#include "error.hpp"

#include <sys/types.h>

#include <optional>
#include <string>

namespace tovik {

struct Photograph {
    std::string bytes; // the whole file
    Hash128 hash;      // of those bytes
};

// Past any ordinary photograph the library may decode (an 8192x8192 JPEG
// takes 10 to 30 MB, an uncompressed 4K BMP or TIFF 26 to 36 MB), and small
// enough that holding it while the library decodes it leaves room for the
// decoding.
inline constexpr off_t photographCap = 40 * 1024 * 1024;

// Reads the photograph whole and hashes its bytes, refusing what the
// library could not read without waiting or without end: a FIFO, device or
// socket ("read PATH: not a regular file"), or a file larger than any
// photograph the library is allowed to decode ("read PATH: file too
// large"). A photograph that is missing, unreadable or a folder gives
// nothing and no error: the library's own error names it better when it
// tries.
ErrorOr<std::optional<Photograph>> examinePhotograph(const std::string& path);

} // namespace tovik
