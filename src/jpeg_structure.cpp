#include "jpeg_structure.hpp"

#include "tiff_structure.hpp"

#include <algorithm>
#include <cstring>

namespace tovik {

namespace {

constexpr unsigned char startOfScan = 0xDA, endOfImage = 0xD9, comment = 0xFE;
constexpr unsigned char app0 = 0xE0, app2 = 0xE2, app14 = 0xEE;

// Frame headers: SOF0-3, 5-7, 9-11, 13-15 (C4 defines Huffman tables, C8 is
// reserved, CC defines arithmetic conditioning).
bool isFrameHeader(unsigned char marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool isProgressive(unsigned char marker)
{
    return marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
}

// Markers that stand alone, without a length: stuffing and fill inside and
// before markers, TEM, the start of the image and the restart markers.
bool standsAlone(unsigned char marker)
{
    return marker == 0x00 || marker == 0xFF || marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7);
}

unsigned byteAt(std::string_view bytes, size_t at) { return static_cast<unsigned char>(bytes[at]); }

size_t roundUp(size_t value, size_t multiple) { return (value + multiple - 1) / multiple * multiple; }

// What a frame header declares; nothing for one too short for its components.
std::optional<JpegFrame> frameOf(std::string_view header, unsigned char marker)
{
    // Precision, height, width, component count, then three bytes a component.
    if (header.size() < 6)
        return std::nullopt;
    JpegFrame frame;
    frame.height = byteAt(header, 1) << 8 | byteAt(header, 2);
    frame.width = byteAt(header, 3) << 8 | byteAt(header, 4);
    const size_t components = byteAt(header, 5);
    if (components == 0 || header.size() < 6 + 3 * components)
        return std::nullopt;
    frame.multiScan = isProgressive(marker);
    size_t maxH = 1, maxV = 1;
    for (size_t i = 0; i < components; ++i) {
        unsigned sampling = byteAt(header, 6 + 3 * i + 1);
        maxH = std::max<size_t>(maxH, sampling >> 4);
        maxV = std::max<size_t>(maxV, sampling & 15);
    }
    // libjpeg's whole-picture coefficient buffer (jdcoefct.c): a component's
    // blocks across and down, rounded up to its sampling factors, 128 bytes
    // a block.
    for (size_t i = 0; i < components; ++i) {
        unsigned sampling = byteAt(header, 6 + 3 * i + 1);
        size_t h = std::max(1u, sampling >> 4), v = std::max(1u, sampling & 15);
        size_t across = (frame.width * h + maxH * 8 - 1) / (maxH * 8);
        size_t down = (frame.height * v + maxV * 8 - 1) / (maxV * 8);
        frame.coefficientBytes += roundUp(across, h) * roundUp(down, v) * 128;
    }
    return frame;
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
    std::vector<std::pair<size_t, size_t>> colourProfile;
    size_t colourProfileSize = 0, scans = 0;
    std::optional<unsigned char> frameMarker;
    bool sawExif = false;

    auto nextMarker = [&](size_t from) {
        const void* found = from < bytes.size() ? std::memchr(bytes.data() + from, 0xFF, bytes.size() - from) : nullptr;
        return found ? static_cast<size_t>(static_cast<const char*>(found) - bytes.data()) : bytes.size();
    };
    // Segments stand before the first scan and between scans; the data of a
    // scan holds no 0xFF but before a zero byte or a restart marker. So every
    // other 0xFF starts a marker, which is what the decoder finds too.
    for (size_t at = nextMarker(2); at + 1 < bytes.size();) {
        const unsigned char marker = static_cast<unsigned char>(bytes[at + 1]);
        if (marker == endOfImage) {
            if (at + 2 < bytes.size())
                jpeg.dropped.emplace_back(at + 2, bytes.size());
            break;
        }
        if (standsAlone(marker)) {
            at = nextMarker(at + (marker == 0xFF ? 1 : 2));
            continue;
        }
        if (at + 4 > bytes.size())
            break;
        const size_t length = byteAt(bytes, at + 2) << 8 | byteAt(bytes, at + 3); // its own two bytes included
        if (length < 2)
            break;
        const size_t end = std::min(bytes.size(), at + 2 + length);
        const std::string_view payload = bytes.substr(at + 4, end - (at + 4));
        if (isFrameHeader(marker) && !frameMarker) {
            frameMarker = marker;
            jpeg.frame = frameOf(payload, marker);
        }
        if (marker == startOfScan)
            ++scans;
        const bool application = marker >= 0xE0 && marker <= 0xEF;
        if (marker == app2 && payload.starts_with(iccSignature) && payload.size() > iccHeader) {
            colourProfile.emplace_back(at, end);
            colourProfileSize += payload.size() - iccHeader;
        } else if (marker == comment || (application && marker != app0 && marker != app14)) {
            if (marker == 0xE1 && payload.starts_with(exifSignature) && !sawExif) {
                sawExif = true;
                if (auto exif = tiffStructure(payload.substr(exifSignature.size())))
                    jpeg.orientation = exif->orientation;
            }
            jpeg.dropped.emplace_back(at, end);
        }
        at = nextMarker(end);
    }
    if (jpeg.frame) {
        jpeg.frame->multiScan = jpeg.frame->multiScan || scans > 1;
        if (!jpeg.frame->multiScan)
            jpeg.frame->coefficientBytes = 0;
    }
    if (colourProfileSize > colourProfileCap) {
        jpeg.dropped.insert(jpeg.dropped.end(), colourProfile.begin(), colourProfile.end());
        std::sort(jpeg.dropped.begin(), jpeg.dropped.end());
    }
    return jpeg;
}

} // namespace tovik
