// Replacing a file so that readers, crashes and power cuts only ever see the
// earlier content or the complete new one.
#pragma once

#include "error.hpp"

#include <cstdio>
#include <functional>
#include <string>

namespace tovik {

// Calls `write` with a stream on a new, unnamed file in the directory of
// `path`; once that succeeds, the file is flushed to stable storage, given
// mode 0644 and renamed over `path`. On any failure `path` is untouched and
// nothing else is left in the directory.
ErrorOr<void> replaceFile(const std::string& path, const std::function<ErrorOr<void>(std::FILE*)>& write);

} // namespace tovik
