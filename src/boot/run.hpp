// The run from start to end: the facts, their report, the wallpaper, and how
// every way out ends.
#pragma once

#include "common/error.hpp"

#include <functional>

namespace tovik {

// The whole run; returns the exit status: 0 at the end, 2 after a fatal
// failure and its report.
int runWallpaper();

// Runs `body` and returns the exit status it earns: 0, or 2 after the
// failure report, for an error it returns and for anything it throws
// (running out of memory included), so that no failure ends in an abort.
int runAndReport(const std::function<ErrorOr<void>()>& body);

} // namespace tovik
