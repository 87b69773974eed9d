// Reading the photograph into the image library: which of its bytes the
// library sees, how large a photograph may be, and the first frame decoded
// at the size the wallpaper needs.
#pragma once

#include "common/error.hpp"
#include "drawing/drawing_interface.hpp"
#include "drawing/image_library.hpp"

#include <cstddef>
#include <optional>
#include <string>

namespace tovik {

// No side of any photograph may pass this; the library's own limit says so
// too, but only once it has begun to decode.
inline constexpr size_t sideCap = 8192;

// Formats other than JPEG are decoded at their full size (the library's
// pixels of 8 to 10 bytes, and as much again for some decoders' own
// buffers): a UHD or DCI 4K picture, not a camera's. No photograph has more
// pixels than this once read.
inline constexpr size_t pixelCap = 9'000'000;

// A JPEG too large to decode whole is decoded at most this large, its long
// side and its short side (a UHD screen, either way up): libjpeg scales it
// down by 1/2, 3/8, 1/4 or 1/8 while decoding it, for a fraction of the
// memory.
inline constexpr size_t decodedLongSide = 3840, decodedShortSide = 2160;

// Reads the first frame of `photograph` into the library's image wand,
// nothing else of it: the library sees the photograph's bytes but for what
// no wallpaper needs (a JPEG's comments and application segments but the
// colour profile, a WebP's later frames and metadata, a TIFF's later
// pages). Refused in plain words before the library decodes anything: an
// empty file; more than 8192 pixels a side; a photograph other than JPEG of
// more than 9 megapixels; a JPEG whose decoding would hold more than 80 MiB
// of coefficients (a progressive one of some 25 megapixels). A JPEG of more
// than 9 megapixels is decoded scaled down to fit a UHD screen. The
// orientation its EXIF block gives is kept on the image.
//
// Without a photograph (the program could not open it) the library tries
// `path` itself, for its own report of what is wrong. A read that gives no
// picture is an error whatever the library says.
ErrorOr<void> readPhotograph(ImageLibrary& library, std::optional<Photograph> photograph, const std::string& path);

} // namespace tovik
