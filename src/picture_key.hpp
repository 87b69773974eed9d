// Knowing, without drawing, that the wallpaper already shows the picture a
// run would draw: a key of everything that decides the picture, kept on the
// wallpaper itself as an extended attribute together with a hash of the
// wallpaper's own bytes.
#pragma once

#include "content_hash.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tovik {

struct PictureInputs {
    std::span<const std::string> texts; // the drawn lines, as the library receives them
    std::string_view drawingSettings;   // font, size, colours, places
    Hash128 photograph;                 // of its bytes
};

// The key of the picture drawn from `inputs` with this program and this
// image library: the inputs, the program's version and build, the build of
// every shared object loaded (the image library's among them) and the font
// file the library resolves "Arial-Bold" to, with its size and modification
// time. Needs the library started. Nothing when the font cannot be pinned
// down (the library would pick a substitute at drawing time): such a
// picture is drawn at every run.
std::optional<Hash128> pictureKey(const PictureInputs& inputs, const char* fontName);

// Where the key lives, and what it holds: the key and the hash of the bytes
// it was written with, so that it never vouches for other bytes.
inline constexpr char pictureAttributeName[] = "user.tovik-wallpaper.picture";
std::string pictureAttributeValue(Hash128 key, Hash128 content);

// Whether the regular file at `path` carries the attribute for `key` and
// still holds the bytes it was written with. Anything else (no file, no or
// a foreign attribute, other bytes, a file system without extended
// attributes) is false: the picture is drawn anew.
bool fileShowsPicture(const std::string& path, Hash128 key);

} // namespace tovik
