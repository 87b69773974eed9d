#include "drawing/jpeg_structure.hpp"

#include "common/byte_order.hpp"
#include "drawing/tiff_structure.hpp"

#include <algorithm>
#include <cstring>

namespace tovik {

namespace {

constexpr unsigned char startOfScan = 0xDA, endOfImage = 0xD9, comment = 0xFE;
constexpr unsigned char app0 = 0xE0, app1 = 0xE1, app2 = 0xE2, app14 = 0xEE;

// Markers without a length: stuffing, TEM, the start of the image and the
// restart markers; and every marker below SOF0, which libjpeg has no use
// for: between scans it refuses the file, in a scan's data it passes over
// them to the next marker as it looks for a restart.
bool standsAlone(unsigned char marker) { return marker < 0xC0 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7); }

// An empty comment: libjpeg and the library skip it as they skip any
// comment, and read nothing from it.
constexpr char emptyComment[] = {'\xFF', static_cast<char>(comment), 0, 2};

// A segment that may be dropped: where its fill bytes start, where its
// marker is, where it ends, and whether a scan came before it.
struct Segment {
    size_t fill;
    size_t marker;
    size_t end;
    bool afterScan;
};

void drop(JpegStructure& jpeg, const Segment& segment, size_t fileEnd)
{
    // One cut short by the file's end goes whole, whatever came before it:
    // libjpeg reads the rest of its length from the end's filler.
    if (!segment.afterScan || segment.end == fileEnd) {
        jpeg.dropped.emplace_back(segment.fill, segment.end);
    } else if (segment.end > segment.marker + sizeof emptyComment) {
        jpeg.emptied.push_back(segment.marker);
        jpeg.dropped.emplace_back(segment.marker + sizeof emptyComment, segment.end);
    }
}

} // namespace

JpegStructure jpegStructure(std::string_view bytes, size_t colourProfileCap)
{
    JpegStructure jpeg;
    if (bytes.size() < 4 || byteAt(bytes, 0) != 0xFF || byteAt(bytes, 1) != 0xD8)
        return jpeg;
    constexpr std::string_view iccSignature("ICC_PROFILE\0", 12);
    constexpr std::string_view exifSignature("Exif\0\0", 6);
    constexpr size_t iccHeader = iccSignature.size() + 2; // then its sequence number and count
    std::vector<Segment> colourProfile;
    size_t colourProfileSize = 0;
    bool sawExif = false, afterScan = false;

    auto nextFF = [&](size_t from) {
        const void* found = from < bytes.size() ? std::memchr(bytes.data() + from, 0xFF, bytes.size() - from) : nullptr;
        return found ? static_cast<size_t>(static_cast<const char*>(found) - bytes.data()) : bytes.size();
    };
    // libjpeg looks for a marker by skipping to the next 0xFF, then over
    // every further 0xFF (fill); the byte after them is the marker. In a
    // scan's data the same holds: 0xFF is followed by a zero byte
    // (stuffing) or a restart marker, and anything else ends the data.
    for (size_t at = 2;;) {
        const size_t fill = nextFF(at);
        size_t marker = fill;
        while (marker + 1 < bytes.size() && byteAt(bytes, marker + 1) == 0xFF)
            ++marker;
        if (marker + 1 >= bytes.size())
            break;
        const unsigned char code = static_cast<unsigned char>(bytes[marker + 1]);
        const bool application = code >= app0 && code <= 0xEF;
        const bool droppable = code == comment || (application && code != app0 && code != app14);
        if (code == endOfImage) {
            if (marker + 2 < bytes.size())
                jpeg.dropped.emplace_back(marker + 2, bytes.size());
            break;
        }
        if (standsAlone(code)) {
            at = marker + 2;
            continue;
        }
        // A marker whose length the file's end cuts off.
        if (marker + 4 > bytes.size()) {
            if (droppable)
                drop(jpeg, {fill, marker, bytes.size(), afterScan}, bytes.size());
            break;
        }
        // It counts its own two bytes; libjpeg skips those two alone for a
        // length below 2.
        const size_t length = std::max<size_t>(2, *numberAt(bytes, marker + 2, 2, ByteOrder::bigEndian));
        const size_t end = std::min(bytes.size(), marker + 2 + length);
        const std::string_view payload = bytes.substr(marker + 4, end - (marker + 4));
        const Segment segment{fill, marker, end, afterScan};
        if (code == startOfScan) {
            ++jpeg.scans;
            afterScan = true;
        } else if (code == app2 && payload.starts_with(iccSignature) && length - 2 > iccHeader) {
            colourProfile.push_back(segment);
            // As long as it says: libjpeg reads a piece cut short to its length.
            colourProfileSize += length - 2 - iccHeader;
        } else if (droppable) {
            if (code == app1 && payload.starts_with(exifSignature) && !sawExif) {
                sawExif = true;
                if (auto exif = tiffStructure(payload.substr(exifSignature.size())))
                    jpeg.orientation = exif->orientation;
            }
            drop(jpeg, segment, bytes.size());
        }
        at = end;
    }
    if (colourProfileSize > colourProfileCap) {
        for (const Segment& segment : colourProfile)
            drop(jpeg, segment, bytes.size());
        std::sort(jpeg.dropped.begin(), jpeg.dropped.end());
        std::sort(jpeg.emptied.begin(), jpeg.emptied.end());
    }
    return jpeg;
}

void trimJpeg(std::string& bytes, const JpegStructure& structure)
{
    for (size_t at : structure.emptied)
        std::memcpy(bytes.data() + at, emptyComment, sizeof emptyComment);
    removeRanges(bytes, structure.dropped);
}

} // namespace tovik
