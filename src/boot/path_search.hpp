// Finding a command through PATH, as a program running as root must.
#pragma once

#include "common/error.hpp"

#include <string>
#include <string_view>

namespace tovik {

// Finds `name` through the directories of `searchPath` (a PATH value), in
// order; an empty entry stands for the current directory. The first match
// ends the search, and a match through a relative directory is refused:
// a program running as root must not start whatever lies in its current
// directory. A null or empty `searchPath` finds nothing.
ErrorOr<std::string> lookPath(std::string_view name, const char* searchPath);

} // namespace tovik
