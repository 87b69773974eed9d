#pragma once

#include "error.hpp"

#include <string>

namespace tovik {

// The whole content of the file at `path`, byte for byte. Errors read
// "open PATH: reason" or "read PATH: reason".
ErrorOr<std::string> readWholeFile(const std::string& path);

} // namespace tovik
