#include "tiff_structure.hpp"

#include <cstdint>
#include <cstring>

namespace tovik {

namespace {

// Unsigned integers of either byte order, nothing past the end.
std::optional<uint64_t> number(std::string_view bytes, bool bigEndian, size_t at, size_t size)
{
    if (at > bytes.size() || size > bytes.size() - at)
        return std::nullopt;
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + (bigEndian ? i : size - 1 - i)]);
    return value;
}

void putNumber(std::string& bytes, bool bigEndian, size_t at, size_t size, uint64_t value)
{
    for (size_t i = 0; i < size; ++i, value >>= 8)
        bytes[at + (bigEndian ? size - 1 - i : i)] = static_cast<char>(value & 255);
}

constexpr uint64_t orientationTag = 274;
constexpr uint64_t shortType = 3;

// XMP, IPTC, Photoshop's image resources, Zeiss's LSM information and
// Photoshop's layers.
bool isMetadata(uint64_t tag) { return tag == 700 || tag == 33723 || tag == 34377 || tag == 34118 || tag == 37724; }

} // namespace

std::optional<TiffStructure> tiffStructure(std::string_view bytes)
{
    TiffStructure tiff;
    if (bytes.starts_with("MM"))
        tiff.bigEndian = true;
    else if (!bytes.starts_with("II"))
        return std::nullopt;
    auto read = [&](size_t at, size_t size) { return number(bytes, tiff.bigEndian, at, size); };
    std::optional<uint64_t> first;
    const std::optional<uint64_t> version = read(2, 2);
    if (version == 42) {
        first = read(4, 4);
    } else if (version == 43 && read(4, 2) == 8 && read(6, 2) == 0) {
        tiff.countSize = tiff.linkSize = 8;
        tiff.entrySize = 20;
        first = read(8, 8);
    }
    if (!first)
        return std::nullopt;
    const std::optional<uint64_t> count = read(*first, tiff.countSize);
    // Its entries and its link to the next directory must all be there.
    if (!count || *count > bytes.size() / tiff.entrySize ||
        !read(*first + tiff.countSize + *count * tiff.entrySize, tiff.linkSize))
        return std::nullopt;
    tiff.firstDirectory = *first;
    tiff.entries = *count;
    for (size_t i = 0; i < tiff.entries; ++i) {
        const size_t entry = tiff.firstDirectory + tiff.countSize + i * tiff.entrySize;
        if (read(entry, 2) != orientationTag)
            continue;
        // A SHORT value sits in the first bytes of the value field; the
        // count and the value each take a link's size.
        const std::optional<uint64_t> value = read(entry + 4 + tiff.linkSize, 2);
        if (read(entry + 2, 2) == shortType && read(entry + 4, tiff.linkSize) == 1 && value && *value >= 1 &&
            *value <= 8)
            tiff.orientation = static_cast<int>(*value);
    }
    return tiff;
}

void keepFirstTiffPage(std::string& bytes)
{
    const std::optional<TiffStructure> tiff = tiffStructure(bytes);
    if (!tiff)
        return;
    // The entries kept move up, in their order (libtiff wants the tags
    // ascending), the count says how many, and the link after them ends
    // the chain.
    const size_t entries = tiff->firstDirectory + tiff->countSize;
    const size_t end = entries + tiff->entries * tiff->entrySize + tiff->linkSize;
    size_t kept = 0;
    for (size_t i = 0; i < tiff->entries; ++i) {
        const size_t entry = entries + i * tiff->entrySize;
        if (isMetadata(*number(bytes, tiff->bigEndian, entry, 2)))
            continue;
        std::memmove(bytes.data() + entries + kept * tiff->entrySize, bytes.data() + entry, tiff->entrySize);
        ++kept;
    }
    putNumber(bytes, tiff->bigEndian, tiff->firstDirectory, tiff->countSize, kept);
    const size_t link = entries + kept * tiff->entrySize;
    std::memset(bytes.data() + link, 0, end - link);
}

} // namespace tovik
