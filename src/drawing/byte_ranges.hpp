// Cutting byte ranges out of a buffer in place: what the format readers use
// to keep from the image library what it need not see.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace tovik {

using ByteRanges = std::vector<std::pair<size_t, size_t>>; // [first, second), sorted, apart

// `bytes` without the `dropped` ranges, the memory they took given back.
void removeRanges(std::string& bytes, const ByteRanges& dropped);

} // namespace tovik
