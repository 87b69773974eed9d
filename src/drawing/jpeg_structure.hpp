// A JPEG photograph's markers, walked as libjpeg walks them, before the image
// library sees the bytes: the orientation its camera noted, how many scans
// the decoder will meet, and the segments no wallpaper needs, cut out so that
// the decoder still meets the very markers it met before.
#pragma once

#include "drawing/byte_ranges.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tovik {

struct JpegStructure {
    // The EXIF orientation (1 to 8, 1 being upright); 1 when there is none or
    // it is not one of the eight.
    int orientation = 1;
    // The scans (SOS markers) the decoder meets before the end of the image.
    size_t scans = 0;
    // What the library need not see: comments, EXIF, XMP, IPTC and every
    // other application segment but the colour profile (APP2 "ICC_PROFILE",
    // dropped too where its pieces add up to more than `colourProfileCap`),
    // the JFIF and Adobe markers (which libjpeg reads itself to know how the
    // colours are coded); and whatever follows the end of the image (phones
    // append their previews and depth maps there).
    //
    // Before the first scan a segment goes whole, with the fill bytes before
    // its marker: a fill byte left behind would make a marker of whatever
    // stray bytes follow the segment. From the first scan on, a marker ends
    // the scan's data wherever it stands, so a segment there leaves an empty
    // comment in its place (its first four bytes, rewritten) and the decoder
    // still stops where it stopped.
    ByteRanges dropped;
    std::vector<size_t> emptied; // where such an empty comment goes
};

// Walks the markers of `bytes` by libjpeg's rules: bytes between segments
// skipped up to the next 0xFF, runs of 0xFF taken as fill, a segment's length
// counting its own two bytes (a length below 2 skipping those two alone), a
// scan's data running to the next 0xFF that is neither stuffing nor a
// restart marker. Nothing for bytes that are no JPEG.
JpegStructure jpegStructure(std::string_view bytes, size_t colourProfileCap);

// `bytes` as the library is to see them: `structure`'s empty comments
// written, its dropped ranges cut out.
void trimJpeg(std::string& bytes, const JpegStructure& structure);

} // namespace tovik
