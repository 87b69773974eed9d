// The photograph, looked at before the image library opens it, and handed
// to the library as the very file that was looked at.
#pragma once

#include "content_hash.hpp"
#include "error.hpp"
#include "unique_fd.hpp"

#include <optional>
#include <string>

namespace tovik {

struct Photograph {
    UniqueFd file; // open for reading, a regular file
    Hash128 hash;  // of its bytes
};

// Opens the photograph and hashes its bytes, refusing what the library could
// not read without waiting or without end: a FIFO, device or socket ("read
// PATH: not a regular file"), or a file larger than any photograph the
// library is allowed to decode ("read PATH: file too large"). A photograph
// that is missing, unreadable or a folder gives nothing and no error: the
// library's own error names it better when it tries.
ErrorOr<std::optional<Photograph>> examinePhotograph(const std::string& path);

// What a JPEG carries besides its pixels in the segments the image library
// gathers while it reads, before its first scan and between scans: the
// colour profile (the "ICC_PROFILE" segments it joins into one) and the
// comments. Nothing for a file that is no JPEG.
struct JpegMetadata {
    size_t colourProfile = 0;
    size_t comments = 0;
};
JpegMetadata jpegMetadata(int fd);

// Past any ordinary photograph the library may decode (9 megapixels: a 4K
// JPEG or PNG takes a few MB, an uncompressed 4K BMP or TIFF 26 to 36 MB),
// and small enough that what a file can carry besides its pixels (metadata
// the library holds while it reads) cannot take the run past its memory.
inline constexpr off_t photographCap = 40 * 1024 * 1024;

} // namespace tovik
