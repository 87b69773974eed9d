#pragma once

namespace tovik {

// The whole run; returns the exit status: 0 at the end, 2 after a fatal
// failure and its report.
int runWallpaper();

} // namespace tovik
