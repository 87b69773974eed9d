/*
 * Walks the RIFF chunks of a WebP held in memory and only records which byte ranges to drop. After
 * the walk it patches the header flags, cuts the ranges out and rewrites the RIFF size. Nothing is
 * modified before the walk ends, so a malformed chunk leaves the input untouched.
 */
#include "webp_structure.hpp"

#include "byte_ranges.hpp"

#include <cstdint>
#include <algorithm>
#include <string_view>

namespace tovik {

namespace {

uint32_t littleEndian32(std::string_view bytes, size_t at)
{
    uint32_t value = 0;
    // Highest byte first; the cast keeps bytes above 127 from being sign-extended.
    for (size_t i = 4; i-- > 0;)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

void putLittleEndian32(std::string& bytes, size_t at, uint32_t value)
{
    for (size_t i = 0; i < 4; ++i, value >>= 8)
        bytes[at + i] = static_cast<char>(value & 255);
}

// The VP8X flags that announce chunks.
constexpr unsigned char iccFlag = 0x20, exifFlag = 0x08, xmpFlag = 0x04;

} // namespace

void keepFirstWebpFrame(std::string& bytes, size_t colourProfileCap)
{
    constexpr size_t header = 12, chunkHeader = 8;
    if (bytes.size() < header || !bytes.starts_with("RIFF") || bytes.compare(8, 4, "WEBP") != 0)
        return;
    // The RIFF size does not count its own first 8 bytes.
    const size_t end = std::min<size_t>(bytes.size(), size_t{littleEndian32(bytes, 4)} + 8);
    ByteRanges dropped;
    size_t extendedHeader = 0;
    bool keptColourProfile = false, keptFrame = false;
    size_t at = header;
    while (at + chunkHeader <= end) {
        const std::string_view type(bytes.data() + at, 4);
        const size_t size = littleEndian32(bytes, at + 4);
        if (size > end - at - chunkHeader)
            return; // a chunk past the end: not ours to mend
        // Odd payloads are padded: size 5 at offset 12 puts the next chunk at 26.
        const size_t next = at + chunkHeader + size + (size & 1);
        bool keep;
        if (type == "VP8X") {
            keep = extendedHeader == 0 && size >= 10;
            if (keep)
                extendedHeader = at;
        } else if (type == "ICCP") {
            // An oversized profile does not use up the slot; a later one that fits is kept.
            keep = !keptColourProfile && size <= colourProfileCap;
            keptColourProfile = keptColourProfile || keep;
        } else if (type == "ANMF") {
            keep = !keptFrame;
            keptFrame = true;
        } else {
            keep = type == "ANIM" || type == "ALPH" || type == "VP8 " || type == "VP8L";
        }
        // The last chunk's padding byte may be missing, hence the bound.
        if (!keep)
            dropped.emplace_back(at, std::min(next, end));
        at = next;
    }
    if (end < bytes.size())
        dropped.emplace_back(end, bytes.size());
    // Zero can mean none, as chunks start at offset 12.
    if (extendedHeader) {
        auto& flags = reinterpret_cast<unsigned char&>(bytes[extendedHeader + chunkHeader]);
        flags &= static_cast<unsigned char>(~(exifFlag | xmpFlag));
        if (!keptColourProfile)
            flags &= static_cast<unsigned char>(~iccFlag);
    }
    // Must follow the flag edit, whose offset refers to the uncut bytes.
    removeRanges(bytes, dropped);
    putLittleEndian32(bytes, 4, static_cast<uint32_t>(bytes.size() - 8));
}

} // namespace tovik
