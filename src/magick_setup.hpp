// What the image library is allowed to do, set by the program itself so that
// a run by hand is as safe as a run under the boot service: no environment
// variable or configuration folder can loosen it.
#pragma once

#include "error.hpp"

#include <string>

namespace tovik {

// Before the library starts: puts the type map installed beside the program
// (the one that names a face for "Arial-Bold") first on the library's
// configuration path, so the program draws the same font however it is
// started. Folders already on the path still come after it, and so do the
// system's type maps and fontconfig's fonts, so a real Arial Bold still wins.
void useInstalledTypeMap();

// The folder useInstalledTypeMap() looks for: `programPath`'s folder, then
// the data folder as installed relative to it.
std::string installedTypeMapFolder(const std::string& programPath);

// Once the library has started, before it reads anything:
// - only raster photographs may be read (JPEG, PNG, GIF, WebP, BMP, TIFF) and
//   only JPEG written; vector, script, remote and indirect formats and every
//   external delegate program are refused;
// - width, height, area, memory, map, disk and time are limited, so pixels
//   never spill to disk and a forged size is refused instead of allocated
//   (tighter limits from the environment or a policy file are kept);
// - a fatal error of the library (a time limit, say) ends the run with the
//   failure report and status 2 instead of the library's exit(1).
ErrorOr<void> restrictImageLibrary();

} // namespace tovik
