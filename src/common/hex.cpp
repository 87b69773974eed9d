/*
 * Looks up each half of a byte in a digit table, high half first: 0xa7 gives "a7".
 */
#include "common/hex.hpp"

namespace tovik {

std::string hexDigits(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * bytes.size());
    // Unsigned, so that a byte past 0x7f cannot give a negative index.
    for (unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

} // namespace tovik
