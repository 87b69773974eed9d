// The photograph, looked at before the image library opens it.
#pragma once

#include "error.hpp"

#include <string>

namespace tovik {

// Anything the library could not read without waiting or without end: a
// FIFO, device or socket ("read PATH: not a regular file"), or a file larger
// than any photograph the library is allowed to decode ("read PATH: file too
// large"). A photograph that is missing, unreadable or a folder passes: the
// library's own error names it better.
ErrorOr<void> checkPhotograph(const std::string& path);

} // namespace tovik
