// Reading the photograph into the image library: which of its bytes the
// library sees, what is refused before it decodes anything, and the first
// frame decoded at the size the wallpaper needs.
#pragma once

#include "common/error.hpp"
#include "drawing/drawing_interface.hpp"
#include "drawing/image_library.hpp"

#include <optional>
#include <string>

namespace tovik {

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
