// What kind of file the photograph is, told by its leading bytes as the
// image library tells it (its own list of magic numbers, which needs none
// of its coders), and what the program makes of it: the six raster formats
// it draws, or a refusal that names what the file is in words a board
// maker knows.
#pragma once

#include "common/error.hpp"

#include <string>
#include <string_view>

namespace tovik {

// "JPEG", "PNG", "GIF", "WEBP", "BMP" or "TIFF", as the library names them;
// anything else is "read PATH: WHAT: the photograph must be a JPEG, PNG,
// GIF, WebP, BMP or TIFF image", WHAT being, for example, "an SVG drawing",
// "a PDF document", "a HEIC photograph" or "not an image".
ErrorOr<std::string> photographFormat(std::string_view bytes, const std::string& path);

} // namespace tovik
