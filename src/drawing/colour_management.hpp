// A photograph's colours brought into sRGB through the colour profile it
// carries, with Little CMS on the 8-bit pixels the wallpaper keeps: one
// optimised transform for the whole picture, where the library's own profile
// operation works on 16-bit pixels through floating point and cost ten
// times the rest of a drawing.
#pragma once

#include "common/error.hpp"

struct _MagickWand;

namespace tovik {

// Converts the picture in `image` to sRGB through its ICC profile, and drops
// the profile. A profile that is sRGB in content (its colours come out as
// they went in, as most cameras' and editors' sRGB profiles do) is dropped
// and nothing else done; one that is damaged, larger than
// `colourProfileCap`, or of another colour space than the picture (an RGB
// profile on a CMYK picture) is dropped too, as viewers pass it over, and
// the picture's colours are left to the library's formulas. Without a
// profile, nothing happens.
ErrorOr<void> convertThroughProfile(_MagickWand* image);

} // namespace tovik
