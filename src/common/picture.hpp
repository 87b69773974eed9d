// The picture a run draws, as one value: the six lines with their places
// and colours, and the font they are drawn in; and that picture laid out
// for a photograph of any size. The program makes it from the facts
// (facts_picture); the drawing and the picture's key both read it, so what
// decides the pixels is said once.
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace tovik {

struct PictureLine {
    std::string text; // as the library receives it: up to its first zero byte
    double y;         // the baseline, in pixels of the photograph
    std::string color;
};

struct Picture {
    std::string font; // a name the library resolves through its type maps
    double fontSize;
    bool antialias;
    double x; // where every line starts
    std::array<PictureLine, 6> lines;
};

// The size the picture's layout is designed for: a Full HD photograph.
inline constexpr double designWidth = 1920, designHeight = 1080;

// `picture` laid out for a photograph of `width` x `height`: a screen of
// another shape that fills itself with the photograph shows its largest
// centred 16:9 part, so the column keeps the design's place and size in
// that part, scaled with it. On a wide photograph it stays on the screen
// rather than out at the right; on a tall one, in the middle band rather
// than near the top. The design's own size leaves the picture exactly as it
// is.
Picture fittedTo(Picture picture, size_t width, size_t height);

} // namespace tovik
