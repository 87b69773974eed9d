// The picture a run draws, as one value: the six lines with their places
// and colours, and the font they are drawn in. The drawing and the
// picture's key both read this value, so what decides the pixels is said
// once.
#pragma once

#include "board_facts.hpp"

#include <array>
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

// The wallpaper's picture for these facts.
Picture pictureOf(const BoardFacts& facts);

} // namespace tovik
