// Stamping the board facts onto the wallpaper photograph: the look at what
// the wallpaper shows, the picture and its key, the drawing part and the
// wallpaper store, in their order.
#pragma once

#include "boot/board_facts.hpp"
#include "boot/photograph_file.hpp"
#include "boot/wallpaper_store.hpp"
#include "common/error.hpp"

#include <optional>

namespace tovik {

// What stamping starts from, and needs no fact for: the wallpaper store, the
// photograph and its hash, and what the wallpaper shows where the record of
// what it was drawn with still holds.
struct WallpaperLook {
    std::optional<WallpaperStore> store; // nothing: no backgrounds folder
    std::optional<PhotographFile> photograph;
    std::optional<Hash128> photographHash;
    std::optional<WallpaperStore::Shown> shown;
};

// Opens the store and, where there is one, the photograph, hashes it and
// looks at what the wallpaper shows. The first failure, in that order, is
// the error; it is stampWallpaper()'s to report.
ErrorOr<WallpaperLook> lookAtWallpaper();

// Reads the photograph, draws the six lines and replaces the wallpaper,
// unless the wallpaper already shows this very picture, or there is no
// backgrounds folder (a board without a desktop): then nothing is read or
// drawn. A failed look, a photograph that cannot be read or is refused, a
// drawing that fails and a wallpaper that cannot be written are errors. The
// image library is stopped again before this returns, whichever way it
// returns.
ErrorOr<void> stampWallpaper(const BoardFacts& facts, ErrorOr<WallpaperLook> look);

} // namespace tovik
