// A TIFF's first directory, read from its bytes: what a TIFF photograph and
// a JPEG's EXIF block (a TIFF structure of its own) say before the image
// library sees them.
#pragma once

#include "common/byte_order.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tovik {

struct TiffStructure {
    ByteOrder byteOrder = ByteOrder::littleEndian;
    // Classic TIFF counts entries in 2 bytes and links in 4, BigTIFF both in 8.
    size_t countSize = 2;
    size_t linkSize = 4;
    size_t entrySize = 12; // the tag, the type, the count and the value
    size_t firstDirectory = 0;
    size_t entries = 0;
    // The Orientation tag (1 to 8, 1 being upright); 1 when there is none or
    // it is not one of the eight.
    int orientation = 1;
};

// Nothing for bytes that are no TIFF, or whose first directory lies outside
// them.
std::optional<TiffStructure> tiffStructure(std::string_view bytes);

// Ends a TIFF's chain of pages after the first, and drops the first page's
// metadata (XMP, IPTC, Photoshop's resources and layers): the library reads
// only the first page, but walks the whole chain first to count the pages,
// and millions of empty directories fit in a small file; libtiff and the
// library each hold a metadata value whole, and no picture needs them. The
// page's directory is written anew at the end, and the header pointed at
// it. Bytes that are no TIFF are left as they are. False, and nothing
// changed, where the page is read from the header's pointer (a strip over
// it, or one libtiff takes to start at the file's start), which the change
// would change.
bool keepFirstTiffPage(std::string& bytes);

} // namespace tovik
