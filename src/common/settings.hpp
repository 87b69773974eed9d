// Every location and colour the program uses. Built in, fixed before main()
// runs; there is no configuration at run time.
#pragma once

#include <string>

namespace tovik {

extern const std::string tovikVersionFile; // /usr/local/tovik-os-version
extern const std::string tovikFreqFile;    // /proc/device-tree/tovik-freq
extern const std::string tovikPinoutFile;  // /etc/tovik-control/tovik-pinout
extern const std::string mmcDebugDir;      // /sys/kernel/debug
extern const std::string inputPhoto;       // /usr/local/tovik-wallpaper/original/wallpaper_input.jpg
extern const std::string outputPhotoFile;  // /root/.local/share/backgrounds/Tovik_Desktop_6.jpg
extern const std::string primaryColor;     // #CBC4E3
extern const std::string greenColor;       // #55C01A

} // namespace tovik
