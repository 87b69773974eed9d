// Turning the image library's exceptions into errors.
#pragma once

#include "error.hpp"
#include "magick_api.hpp"

#include <source_location>
#include <string>

namespace tovik {

// "ERROR_BLOB" for 435 and so on through the library's published kinds;
// "UnknownError[N]" for any other code.
std::string exceptionKindName(int code);

// Judges the result of a call on `wand`: a false result with a pending
// exception is an error "KIND: description"; anything else, including a
// false result with no exception pending, is success.
ErrorOr<void> checkMagick(MagickBooleanType result, MagickWand* wand,
                          std::source_location where = std::source_location::current());

} // namespace tovik
