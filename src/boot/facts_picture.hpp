// The picture the program draws for a board's facts: the six lines, the
// font and size they are drawn in, where they stand and their colours, as
// designed for a photograph of the design's size.
#pragma once

#include "boot/board_facts.hpp"
#include "common/picture.hpp"

namespace tovik {

// The wallpaper's picture for these facts, laid out for a photograph of the
// design's size.
Picture pictureOf(const BoardFacts& facts);

} // namespace tovik
