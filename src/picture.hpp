// The picture a run draws, as one value: the six lines with their places
// and colours, and the font they are drawn in. The drawing and the
// picture's key both read this value, so what decides the pixels is said
// once.
#pragma once

#include "board_facts.hpp"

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

// The wallpaper's picture for these facts, laid out for a photograph of the
// design's size.
Picture pictureOf(const BoardFacts& facts);

// The size the picture's layout is designed for: a Full HD photograph.
inline constexpr double designWidth = 1920, designHeight = 1080;

// `picture` laid out for a photograph of `width` x `height`, keeping its
// place and size relative to the photograph: the column starts at the same
// fraction of the width and its first line at the same fraction of the
// height, and the font and the lines' spacing scale by the smaller of the
// two ratios, so that a column that fits the design fits every photograph
// (on a narrow one it is smaller, never cut off). The design's own size
// leaves the picture exactly as it is.
Picture fittedTo(Picture picture, size_t width, size_t height);

} // namespace tovik
