// Stamping the board facts onto the wallpaper photograph.
#pragma once

#include "board_facts.hpp"
#include "error.hpp"

namespace tovik {

struct BoardFacts {
    TovikKernelRelease kernelRelease;
    TovikVersion version;
    TovikFreq freq;
    TovikPinout pinout;
    TovikBootSource bootSource;
};

// Reads the photograph, draws the six lines and replaces the wallpaper.
// Only a photograph that cannot be read or a drawing that fails is an
// error; a wallpaper that cannot be written is not. The image library is
// stopped again before this returns, whichever way it returns.
ErrorOr<void> stampWallpaper(const BoardFacts& facts);

} // namespace tovik
