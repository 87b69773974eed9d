#include "drawing/tiff_structure.hpp"

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace tovik {

namespace {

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
        tiff.byteOrder = ByteOrder::bigEndian;
    else if (!bytes.starts_with("II"))
        return std::nullopt;
    auto read = [&](size_t at, size_t size) { return numberAt(bytes, at, size, tiff.byteOrder); };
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

namespace {

size_t typeSize(uint64_t type)
{
    switch (type) {
    case 1:
    case 2:
    case 6:
    case 7: return 1; // bytes, text, signed bytes, undefined
    case 3:
    case 8: return 2; // shorts
    case 4:
    case 9:
    case 11:
    case 13: return 4; // longs, floats, directories
    case 5:
    case 10:
    case 12:
    case 16:
    case 17:
    case 18: return 8; // rationals, doubles, long8s
    default: return 0; // unknown to libtiff, which passes it over
    }
}

constexpr uint64_t stripOffsets = 273, stripByteCounts = 279, tileOffsets = 324, tileByteCounts = 325;
constexpr uint64_t jpegInterchange = 513, jpegInterchangeLength = 514;

using Ranges = std::vector<std::pair<uint64_t, uint64_t>>; // [first, second)

// The numbers an entry holds, where its values are unsigned integers.
std::vector<uint64_t> valuesOf(std::string_view bytes, const TiffStructure& tiff, size_t entry)
{
    const uint64_t type = *numberAt(bytes, entry + 2, 2, tiff.byteOrder);
    const uint64_t count = *numberAt(bytes, entry + 4, tiff.linkSize, tiff.byteOrder);
    const size_t size = type == 3 ? 2 : type == 4 || type == 13 ? 4 : type == 16 || type == 18 ? 8 : 0;
    if (size == 0 || count > bytes.size() / size)
        return {};
    uint64_t at = entry + 4 + tiff.linkSize;
    if (count * size > tiff.linkSize)
        at = *numberAt(bytes, at, tiff.linkSize, tiff.byteOrder);
    std::vector<uint64_t> values;
    for (uint64_t i = 0; i < count; ++i) {
        const std::optional<uint64_t> value = numberAt(bytes, at + i * size, size, tiff.byteOrder);
        if (!value)
            return {};
        values.push_back(*value);
    }
    return values;
}

// The first number an entry of `tag` holds; nothing where there is none.
std::optional<uint64_t> firstValue(std::string_view bytes, const TiffStructure& tiff, const std::vector<size_t>& kept,
                                   uint64_t tag)
{
    for (size_t entry : kept)
        if (*numberAt(bytes, entry, 2, tiff.byteOrder) == tag) {
            const std::vector<uint64_t> values = valuesOf(bytes, tiff, entry);
            if (!values.empty())
                return values.front();
        }
    return std::nullopt;
}

// How many strips or tiles the page's size calls for: where its offsets
// list fewer, libtiff takes the rest to start at the file's start.
uint64_t piecesNeeded(std::string_view bytes, const TiffStructure& tiff, const std::vector<size_t>& kept, bool tiles)
{
    auto value = [&](uint64_t tag, uint64_t otherwise) {
        return firstValue(bytes, tiff, kept, tag).value_or(otherwise);
    };
    const uint64_t width = value(256, 0), height = value(257, 0);
    const uint64_t planes = value(284, 1) == 2 ? value(277, 1) : 1;
    auto across = [](uint64_t whole, uint64_t piece) { return piece == 0 ? 1 : whole / piece + (whole % piece != 0); };
    if (tiles)
        return across(width, value(322, 0)) * across(height, value(323, 0)) * planes;
    return across(height, value(278, UINT32_MAX)) * planes;
}

// Every byte range the first page's kept entries have libtiff read: their
// values held apart from the directory, and the picture's strips or tiles;
// from the file's start where fewer strips or tiles are listed than the
// page calls for.
Ranges rangesRead(std::string_view bytes, const TiffStructure& tiff, const std::vector<size_t>& kept)
{
    Ranges ranges;
    std::vector<uint64_t> offsets[3], counts[3];
    bool listed[3] = {};
    for (size_t entry : kept) {
        const uint64_t tag = *numberAt(bytes, entry, 2, tiff.byteOrder);
        const uint64_t type = *numberAt(bytes, entry + 2, 2, tiff.byteOrder);
        const uint64_t count = *numberAt(bytes, entry + 4, tiff.linkSize, tiff.byteOrder);
        const uint64_t size = typeSize(type);
        if (size != 0 && count <= UINT64_MAX / size && count * size > tiff.linkSize) {
            const uint64_t at = *numberAt(bytes, entry + 4 + tiff.linkSize, tiff.linkSize, tiff.byteOrder);
            ranges.emplace_back(at, at + std::min<uint64_t>(count * size, UINT64_MAX - at));
        }
        if (tag == stripOffsets || tag == tileOffsets || tag == jpegInterchange) {
            const size_t kind = tag == stripOffsets ? 0 : tag == tileOffsets ? 1 : 2;
            offsets[kind] = valuesOf(bytes, tiff, entry);
            listed[kind] = true;
        }
        if (tag == stripByteCounts || tag == tileByteCounts || tag == jpegInterchangeLength)
            counts[tag == stripByteCounts ? 0 : tag == tileByteCounts ? 1 : 2] = valuesOf(bytes, tiff, entry);
    }
    for (size_t kind = 0; kind < 3; ++kind)
        for (size_t i = 0; i < offsets[kind].size(); ++i) {
            // libtiff takes a strip without its count to run to the file's end.
            const uint64_t at = offsets[kind][i];
            const uint64_t length = i < counts[kind].size() ? counts[kind][i] : bytes.size();
            ranges.emplace_back(at, at + std::min(length, UINT64_MAX - at));
        }
    for (size_t kind = 0; kind < 2; ++kind)
        if (listed[kind] && offsets[kind].size() < piecesNeeded(bytes, tiff, kept, kind == 1))
            ranges.emplace_back(0, bytes.size());
    return ranges;
}

} // namespace

bool keepFirstTiffPage(std::string& bytes)
{
    const std::optional<TiffStructure> tiff = tiffStructure(bytes);
    if (!tiff)
        return true;
    const size_t entries = tiff->firstDirectory + tiff->countSize;
    const size_t end = entries + tiff->entries * tiff->entrySize + tiff->linkSize;
    std::vector<size_t> kept;
    for (size_t i = 0; i < tiff->entries; ++i) {
        const size_t entry = entries + i * tiff->entrySize;
        if (!isMetadata(*numberAt(bytes, entry, 2, tiff->byteOrder)))
            kept.push_back(entry);
    }
    const bool lastPage = *numberAt(bytes, end - tiff->linkSize, tiff->linkSize, tiff->byteOrder) == 0;
    if (kept.size() == tiff->entries && lastPage)
        return true;
    // The first page's directory is written anew after everything else,
    // and the header made to point at it: the bytes the page is read from
    // stay as they are, wherever they lie (a strip may lie over the old
    // directory), but for the header's pointer, which none may lie over.
    const size_t pointer = tiff->linkSize == 8 ? 8 : 4;
    for (const auto& [first, second] : rangesRead(bytes, *tiff, kept))
        if (first < pointer + tiff->linkSize && second > pointer)
            return false;
    // Directories start on a word boundary. Grown by exactly what it needs:
    // the photograph may be tens of megabytes.
    const size_t directory = bytes.size() + bytes.size() % 2;
    const size_t grown = directory + tiff->countSize + kept.size() * tiff->entrySize + tiff->linkSize;
    bytes.reserve(grown);
    bytes.resize(grown, '\0');
    putNumber(bytes, directory, tiff->countSize, kept.size(), tiff->byteOrder);
    // The entries kept, in their order (libtiff wants the tags ascending);
    // the link after them, zero, ends the chain.
    for (size_t i = 0; i < kept.size(); ++i)
        std::memcpy(bytes.data() + directory + tiff->countSize + i * tiff->entrySize, bytes.data() + kept[i],
                    tiff->entrySize);
    putNumber(bytes, pointer, tiff->linkSize, directory, tiff->byteOrder);
    return true;
}

} // namespace tovik
