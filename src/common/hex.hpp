// Bytes written as hexadecimal digits, as a build ID, a hash or a made-up
// name shows them.
#pragma once

#include <string>
#include <string_view>

namespace tovik {

// Two lower-case hex digits a byte, the first byte first.
std::string hexDigits(std::string_view bytes);

} // namespace tovik
