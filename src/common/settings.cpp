/*
 * Defines the constants other units read; the paths are built by joinPath() while this unit's
 * statics are initialised, so no other unit's static initialiser may use them, the order between
 * units being unspecified.
 */
#include "common/settings.hpp"

#include "common/byte_text.hpp"

namespace tovik {

const std::string tovikVersionFile = joinPath({"/", "usr", "local", "tovik-os-version"});
const std::string tovikFreqFile = joinPath({"/", "proc", "device-tree", "tovik-freq"});
const std::string tovikPinoutFile = joinPath({"/", "etc", "tovik-control", "tovik-pinout"});
const std::string mmcDebugDir = joinPath({"/", "sys", "kernel", "debug"});
const std::string inputPhoto = joinPath({"/", "usr", "local", "tovik-wallpaper", "original", "wallpaper_input.jpg"});
const std::string outputPhotoFile = joinPath({"/", "root", ".local", "share", "backgrounds", "Tovik_Desktop_6.jpg"});
const std::string primaryColor = "#CBC4E3";
const std::string greenColor = "#55C01A";

} // namespace tovik
