// A JPEG photograph's structure, read from its bytes before the image
// library sees them: the frame it declares, the orientation its camera
// noted, and the segments no wallpaper needs.
#pragma once

#include "byte_ranges.hpp"

#include <cstddef>
#include <optional>
#include <string_view>

namespace tovik {

// What the first frame header (SOFn) declares.
struct JpegFrame {
    size_t width = 0;
    size_t height = 0;
    // Progressive, or sequential with a scan per component: the decoder then
    // holds every coefficient of the whole picture at once.
    bool multiScan = false;
    // What those coefficients take, as libjpeg lays them out (whole blocks of
    // 64 two-byte coefficients, rounded up to whole MCUs); 0 where the
    // picture is decoded a row of blocks at a time.
    size_t coefficientBytes = 0;
};

struct JpegStructure {
    std::optional<JpegFrame> frame;
    // The EXIF orientation (1 to 8, 1 being upright); 1 when there is none or
    // it is not one of the eight.
    int orientation = 1;
    // Byte ranges [first, second) the library need not see: comments, EXIF,
    // XMP, IPTC and every other application segment but the colour profile
    // (APP2 "ICC_PROFILE", dropped too where its pieces add up to more than
    // `colourProfileCap`), the JFIF and Adobe markers (which libjpeg reads
    // itself to know how the colours are coded); and whatever follows the
    // end of the image (phones append their previews and depth maps there).
    ByteRanges dropped;
};

// Walks the markers of `bytes` as a decoder does: segments before the first
// scan and between scans, every 0xFF in scan data but stuffing and restart
// markers starting a marker. Nothing for bytes that are no JPEG.
JpegStructure jpegStructure(std::string_view bytes, size_t colourProfileCap);

} // namespace tovik
