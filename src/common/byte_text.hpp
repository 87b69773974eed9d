// Helpers for byte texts: std::string used as a counted byte string that may
// hold any byte, zero included. UTF-8 by convention, never verified.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovik {

// Trims Unicode white space (ASCII \t \n \v \f \r and space, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) from both
// ends. Invalid UTF-8 is not white space, so trimming stops at it.
std::string_view trimSpace(std::string_view text);

// Splits at runs of white space; no field is empty.
std::vector<std::string_view> splitFields(std::string_view text);

// Splits at every `separator`: a text ending in it yields a final empty piece,
// an empty text one empty piece.
std::vector<std::string_view> splitAll(std::string_view text, char separator);

// An optional sign and one or more decimal digits, nothing else, within the
// signed 64-bit range.
std::optional<int64_t> parseInt64(std::string_view text);

// Joins path elements with "/" and cleans the result lexically: no empty or
// "." elements, ".." resolved, no doubled or trailing separator.
std::string joinPath(std::initializer_list<std::string_view> elements);
std::string cleanPath(std::string_view path);

} // namespace tovik
