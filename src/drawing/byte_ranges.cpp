#include "drawing/byte_ranges.hpp"

#include <cstring>

namespace tovik {

void removeRanges(std::string& bytes, const ByteRanges& dropped)
{
    if (dropped.empty())
        return;
    size_t kept = 0, from = 0;
    for (const auto& [first, second] : dropped) {
        std::memmove(bytes.data() + kept, bytes.data() + from, first - from);
        kept += first - from;
        from = second;
    }
    std::memmove(bytes.data() + kept, bytes.data() + from, bytes.size() - from);
    bytes.resize(kept + bytes.size() - from);
    // Given back, not only put out of sight: metadata can be most of a
    // photograph's bytes.
    bytes.shrink_to_fit();
}

} // namespace tovik
