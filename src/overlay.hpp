// Stamping the board facts onto the wallpaper photograph: the picture, the
// photograph, the image library and the wallpaper store, in their order.
#pragma once

#include "board_facts.hpp"
#include "error.hpp"

namespace tovik {

// Reads the photograph, draws the six lines and replaces the wallpaper,
// unless the wallpaper already shows this very picture, or there is no
// backgrounds folder (a board without a desktop): then nothing is read or
// drawn. A photograph that cannot be read or is refused, a drawing that
// fails and a wallpaper that cannot be written are errors. The image library
// is stopped again before this returns, whichever way it returns.
ErrorOr<void> stampWallpaper(const BoardFacts& facts);

} // namespace tovik
