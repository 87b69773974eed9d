// The photograph, looked at before the image library opens it.
#pragma once

#include "content_hash.hpp"
#include "error.hpp"

#include <optional>
#include <string>

namespace tovik {

// The hash of the photograph's bytes, refusing what the library could not
// read without waiting or without end: a FIFO, device or socket ("read PATH:
// not a regular file"), or a file larger than any photograph the library is
// allowed to decode ("read PATH: file too large"). A photograph that is
// missing, unreadable or a folder gives no hash and no error: the library's
// own error names it better when it tries.
ErrorOr<std::optional<Hash128>> examinePhotograph(const std::string& path);

} // namespace tovik
