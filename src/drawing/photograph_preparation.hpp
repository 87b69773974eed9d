// The photograph as a photo viewer shows it, made ready to be drawn on:
// upright, in 8-bit sRGB, opaque, and carrying nothing but its pixels.
#pragma once

#include "common/error.hpp"
#include "drawing/image_library.hpp"

#include <cstddef>

namespace tovik {

// Where a photograph is transparent, the wallpaper shows this colour: what
// the desktop behind a picture usually is, and dark enough for the text's
// pale lines.
inline constexpr char flattenColour[] = "#000000";

struct PhotographSize {
    size_t width = 0;
    size_t height = 0;
};

// Prepares the photograph in the library's image wand: turned upright by the
// orientation it was read with (all eight); its colours converted to sRGB,
// through its colour profile where it carries a usable one (a press
// profile's CMYK, a wide-gamut camera's RGB), else by the library's formulas
// (CMYK, greyscale, other spaces), at 8 bits a channel; transparency
// flattened onto `flattenColour`, so that the colours hidden under it never
// show; and its metadata dropped, the profile and orientation included. An
// 8-bit sRGB photograph without profile or orientation is left as it is.
// Returns its size as it now stands.
ErrorOr<PhotographSize> preparePhotograph(ImageLibrary& library);

// A prepared photograph of `size` narrower or lower than the picture's
// design (designWidth x designHeight), brought up to cover it with a
// Lanczos filter: a desktop fills the screen with a small photograph, and
// text drawn small on it would come out magnified and blurred, where on the
// enlarged one it is drawn at its design's size, crisp. Never past the sides
// and pixels any photograph may have (sideCap, pixelCap), nor past what the
// library may hold while it enlarges. Returns its size as it then stands.
ErrorOr<PhotographSize> enlargeToDesign(ImageLibrary& library, PhotographSize size);

} // namespace tovik
