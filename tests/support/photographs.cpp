/*
 * Builds test photographs in memory as strings of encoded bytes, along with the colour profiles to
 * embed in them. Pictures are drawn upright on a MagickWand canvas; stored then turns, converts,
 * tags and encodes them, and splices the orientation into the finished bytes. The JPEG helpers
 * mostly step from segment to segment, starting at offset 2 behind the start-of-image marker, and
 * return a changed copy, so their results can be fed into one another. Other builders put together
 * WebP and TIFF structures byte by byte to get files an encoder would not write by itself. What
 * uses a wand needs the image library to have been started.
 */
#include "photographs.hpp"

#include "drawing/magick_api.hpp"

#include <jpeglib.h>
#include <lcms2.h>
#include <webp/mux.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace tovik::test {

namespace {

// Lets a unique_ptr own the wand, so that it is destroyed also when a check throws halfway through
// a picture.
struct WandRelease {
    void operator()(MagickWand* wand) const { DestroyMagickWand(wand); }
};
using Wand = std::unique_ptr<MagickWand, WandRelease>;

// Leaves the wand alone, as it belongs to the caller's Wand, which destroys it while the exception
// unwinds; destroying it here as well would free it twice.
[[noreturn]] void fail(MagickWand* wand, const std::string& what)
{
    ExceptionType kind;
    char* description = MagickGetException(wand, &kind);
    std::string text = what + ": " + (description ? description : "");
    MagickRelinquishMemory(description);
    throw std::runtime_error(text);
}

// The reason is read from `wand`, so it has to be the wand on which the failing call was made.
void check(bool done, MagickWand* wand, const std::string& what)
{
    if (!done)
        fail(wand, what);
}

// Gives the form the library parses as a colour: {255, 0, 16} becomes "#FF0010".
std::string colourName(Rgb rgb)
{
    char name[16];
    std::snprintf(name, sizeof name, "#%02X%02X%02X", rgb[0], rgb[1], rgb[2]);
    return name;
}

// The size has to be set before the read, since "xc:" has no size of its own and fills whatever
// the wand was told.
Wand canvas(size_t width, size_t height, const std::string& colour)
{
    Wand wand(NewMagickWand());
    check(MagickSetSize(wand.get(), width, height) && MagickReadImage(wand.get(), ("xc:" + colour).c_str()), wand.get(),
          "make a canvas");
    return wand;
}

// The far corner is drawn as well, so a 10-pixel square at the origin runs from 0,0 to 9,9; this
// is why callers subtract one.
void fillRectangle(MagickWand* wand, const std::string& colour, double x0, double y0, double x1, double y1)
{
    DrawingWand* draw = NewDrawingWand();
    PixelWand* fill = NewPixelWand();
    PixelSetColor(fill, colour.c_str());
    DrawSetFillColor(draw, fill);
    DrawRectangle(draw, x0, y0, x1, y1);
    // The result is kept until both drawing objects are released, because check may throw and
    // nothing else owns them.
    bool drawn = MagickDrawImage(wand, draw);
    DestroyPixelWand(fill);
    DestroyDrawingWand(draw);
    check(drawn, wand, "draw a rectangle");
}

// Encodes in the named format and copies the result into a string by its length, as encoded
// pictures contain zero bytes; the library's own buffer is then released.
std::string blob(MagickWand* wand, const std::string& format)
{
    check(MagickSetImageFormat(wand, format.c_str()), wand, "set the format " + format);
    size_t size = 0;
    unsigned char* bytes = MagickGetImageBlob(wand, &size);
    if (!bytes)
        fail(wand, "write " + format);
    std::string result(reinterpret_cast<const char*>(bytes), size);
    MagickRelinquishMemory(bytes);
    return result;
}

// Stores the upright picture so that a viewer turning it by `orientation`
// shows it upright again.
void storeTurned(MagickWand* wand, int orientation)
{
    PixelWand* background = NewPixelWand();
    bool done = true;
    // Each case undoes what the viewer will do. For orientation 6 the viewer turns the picture 90
    // degrees clockwise, so it is stored turned by 270, and 8 is the other way round; the flips,
    // the half turn and the two diagonal mirrorings are their own inverse. From 5 to 8 width and
    // height change places: a 160x90 picture is stored as 90x160.
    switch (orientation) {
    case 1: break;
    case 2: done = MagickFlopImage(wand); break;
    case 3: done = MagickRotateImage(wand, background, 180); break;
    case 4: done = MagickFlipImage(wand); break;
    case 5: done = MagickTransposeImage(wand); break;
    case 6: done = MagickRotateImage(wand, background, 270); break;
    case 7: done = MagickTransverseImage(wand); break;
    case 8: done = MagickRotateImage(wand, background, 90); break;
    default: throw std::invalid_argument("orientation " + std::to_string(orientation));
    }
    DestroyPixelWand(background);
    check(done, wand, "turn the photograph");
}

// A Little CMS profile handle is a plain void pointer, hence the unique_ptr to void with this
// deleter.
struct ProfileRelease {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileRelease>;

// The checksum a PNG chunk ends with, worked out bit by bit without a table. 0 - (crc & 1) is all
// ones when the lowest bit is set and zero otherwise, so the constant is mixed in just for set
// bits.
uint32_t crc32(std::string_view bytes)
{
    uint32_t crc = 0xFFFFFFFF;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

std::string bigEndian32(uint32_t value)
{
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

// `png` with a chunk of `type` holding `data` before its image data.
std::string withPngChunk(const std::string& png, const std::string& type, const std::string& data)
{
    // The four bytes before a chunk's type are its length, so the chunk itself starts there. The
    // PNG has to contain image data for this to find a place.
    const size_t at = png.find("IDAT") - 4;
    const std::string chunk = bigEndian32(static_cast<uint32_t>(data.size())) + type + data;
    // The checksum covers the type and the data but not the length, so the first four bytes are
    // left out of it.
    return png.substr(0, at) + chunk + bigEndian32(crc32(std::string_view(chunk).substr(4))) + png.substr(at);
}

// `webp` with a chunk of `fourcc` holding `data`, its extended header saying
// so, as libwebp's muxer puts it together.
std::string withWebpChunk(const std::string& webp, const char* fourcc, const std::string& data)
{
    const WebPData file{reinterpret_cast<const uint8_t*>(webp.data()), webp.size()};
    // The 1 makes the muxer keep its own copy of the file's bytes; the chunk is copied in the same
    // way below.
    WebPMux* mux = WebPMuxCreate(&file, 1);
    const WebPData chunk{reinterpret_cast<const uint8_t*>(data.data()), data.size()};
    WebPData assembled{};
    if (!mux || WebPMuxSetChunk(mux, fourcc, &chunk, 1) != WEBP_MUX_OK ||
        WebPMuxAssemble(mux, &assembled) != WEBP_MUX_OK)
        throw std::runtime_error("cannot add a chunk to the WebP");
    WebPMuxDelete(mux);
    // The assembled file is a buffer allocated by libwebp, so it is copied out before being
    // cleared.
    std::string result(reinterpret_cast<const char*>(assembled.bytes), assembled.size);
    WebPDataClear(&assembled);
    return result;
}

// Comes to 26 bytes: 8 of header, 2 for the entry count, 12 for the entry and 4 for the link. The
// same block serves PNG and WebP as it is, and JPEG behind the prefix that exifOrientation adds.
// The literals are given explicit lengths, since they would otherwise end at their first zero
// byte.
std::string orientationBlock(int orientation)
{
    // Little-endian TIFF: its header, then one directory of one entry
    // (Orientation, SHORT, one value) and no next directory.
    std::string tiff("II*\0\x08\0\0\0", 8);
    tiff += std::string("\x01\0", 2);
    // A SHORT fills the first two bytes of the entry's four-byte value field, low byte first, so
    // the orientation is followed by three zeros.
    tiff += std::string("\x12\x01\x03\0\x01\0\0\0", 8) + static_cast<char>(orientation) + std::string(3, '\0');
    tiff += std::string(4, '\0');
    return tiff;
}

std::string profileBytes(cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    // With no buffer the call just reports the size needed; the second call fills a string of
    // exactly that size.
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::string bytes(size, '\0');
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    return bytes;
}

// libjpeg's output into a string.
struct JpegSink {
    // Must stay the first member: the callbacks in largeJpeg cast the pointer libjpeg has to the
    // manager back to a JpegSink.
    jpeg_destination_mgr manager{};
    std::string bytes;
    std::vector<JOCTET> buffer = std::vector<JOCTET>(65536);
};

// Overwrites four bytes in place, lowest first, so the string must already reach at + 4: 258 is
// written as 02 01 00 00.
void littleEndian32(std::string& bytes, size_t at, uint32_t value)
{
    for (size_t i = 0; i < 4; ++i, value >>= 8)
        bytes[at + i] = static_cast<char>(value & 255);
}

std::string riffChunk(const std::string& type, const std::string& payload)
{
    std::string chunk = type + std::string(4, '\0') + payload;
    littleEndian32(chunk, 4, static_cast<uint32_t>(payload.size()));
    // Chunks are padded to an even length, but the padding is not counted in the size: a payload
    // of 5 bytes is recorded as 5 and takes 14 with its header and the pad.
    if (payload.size() & 1)
        chunk += '\0';
    return chunk;
}

std::string littleEndian24(size_t value)
{
    return {static_cast<char>(value & 255), static_cast<char>(value >> 8 & 255), static_cast<char>(value >> 16 & 255)};
}

} // namespace

namespace {

// `wand`'s picture as `photo` says it is stored: turned, in its colour space,
// tagged with its profile, in its format, with its orientation noted.
std::string stored(MagickWand* wand, const PlainPhoto& photo)
{
    // Turned while it is still a plain picture in the wand; the orientation that tells a viewer to
    // turn it back is added after encoding.
    storeTurned(wand, photo.orientation);
    if (photo.colourspace == "CMYK")
        check(MagickTransformImageColorspace(wand, CMYKColorspace), wand, "make it CMYK");
    else if (photo.colourspace == "Gray")
        check(MagickTransformImageColorspace(wand, GRAYColorspace), wand, "make it grey");
    // This attaches the profile without converting the pixels: the same numbers stay and are
    // merely declared to be in that colour space.
    if (!photo.colourProfile.empty())
        check(MagickSetImageProfile(wand, "icc", photo.colourProfile.data(), photo.colourProfile.size()), wand,
              "attach the profile");
    if (photo.format == "PJPEG")
        check(MagickSetInterlaceScheme(wand, PlaneInterlace), wand, "make it progressive");
    // 0 leaves the library's own choice. A quality that is set also brings colour at half
    // resolution in both directions, as 2x2 against 1x1 says.
    if (photo.quality != 0)
        check(MagickSetImageCompressionQuality(wand, photo.quality) &&
                  MagickSetOption(wand, "jpeg:sampling-factor", "2x2,1x1,1x1"),
              wand, "set the quality");
    if (photo.format == "PNG48")
        check(MagickSetImageDepth(wand, 16), wand, "make it 16-bit");
    // "PJPEG" is an ordinary JPEG to the encoder here; the interlace scheme set above makes it
    // progressive.
    std::string bytes = blob(wand, photo.format == "PJPEG" ? "JPEG" : photo.format);
    // Orientation 1 is upright, so the file is left without any orientation block.
    if (photo.orientation == 1)
        return bytes;
    if (photo.format == "PNG")
        return withPngChunk(bytes, "eXIf", orientationBlock(photo.orientation));
    if (photo.format == "WEBP")
        return withWebpChunk(bytes, "EXIF", orientationBlock(photo.orientation));
    // Whatever gets this far is treated as a JPEG, so a turned photograph has to be in "PNG",
    // "WEBP" or one of the JPEG formats.
    return withSegments(bytes, exifOrientation(photo.orientation));
}

} // namespace

std::string plainPhoto(const PlainPhoto& photo)
{
    Wand wand = canvas(photo.width, photo.height, colourName(photo.background));
    // Two differently coloured squares in the top corners show which way up, and which way round,
    // the picture ends. At 160x100 each is 10 pixels wide: the left covers x 0 to 9, the right 150
    // to 159.
    const double marker = static_cast<double>(photo.height) / 10;
    fillRectangle(wand.get(), colourName(topLeftMarker), 0, 0, marker - 1, marker - 1);
    fillRectangle(wand.get(), colourName(topRightMarker), static_cast<double>(photo.width) - marker, 0,
                  static_cast<double>(photo.width) - 1, marker - 1);
    return stored(wand.get(), photo);
}

// Decodes a finished picture and stores it anew as `how` says. The width, height and background in
// `how` play no part, since the pixels come from the picture.
std::string restored(const std::string& picture, const PlainPhoto& how)
{
    Wand wand(NewMagickWand());
    check(MagickReadImageBlob(wand.get(), picture.data(), picture.size()), wand.get(), "read the photograph");
    // Nothing of the file's own but its pixels and its quality.
    check(MagickStripImage(wand.get()), wand.get(), "strip the photograph");
    // The stripping comes first, so that the profile and orientation `how` asks for are not mixed
    // with those the picture came with.
    return stored(wand.get(), how);
}

std::string halfTransparentPng(size_t width, size_t height)
{
    // Fully transparent, yet red underneath. Just the right half is painted over, at half opacity:
    // for a width of 100 that is x 50 to 99.
    Wand wand = canvas(width, height, "rgba(255,0,0,0)");
    const Rgb c = photoBackground;
    fillRectangle(wand.get(),
                  "rgba(" + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + ",0.5)",
                  static_cast<double>(width) / 2, 0, static_cast<double>(width) - 1, static_cast<double>(height) - 1);
    return blob(wand.get(), "PNG32");
}

// Feeds libjpeg one row at a time, so that even a very large photograph needs memory for a single
// row and the compressed output, not for the whole bitmap.
std::string largeJpeg(size_t width, size_t height)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    JpegSink sink;
    sink.manager.init_destination = [](j_compress_ptr c) {
        auto* s = reinterpret_cast<JpegSink*>(c->dest);
        s->manager.next_output_byte = s->buffer.data();
        s->manager.free_in_buffer = s->buffer.size();
    };
    sink.manager.empty_output_buffer = [](j_compress_ptr c) -> boolean {
        auto* s = reinterpret_cast<JpegSink*>(c->dest);
        // libjpeg calls this when the buffer is full and expects all of it to be taken, whatever
        // free_in_buffer says; returning TRUE lets the compression go on.
        s->bytes.append(reinterpret_cast<const char*>(s->buffer.data()), s->buffer.size());
        s->manager.next_output_byte = s->buffer.data();
        s->manager.free_in_buffer = s->buffer.size();
        return TRUE;
    };
    sink.manager.term_destination = [](j_compress_ptr c) {
        auto* s = reinterpret_cast<JpegSink*>(c->dest);
        // At the end the buffer is just partly filled: what counts is its size less the space
        // still free.
        s->bytes.append(reinterpret_cast<const char*>(s->buffer.data()), s->buffer.size() - s->manager.free_in_buffer);
    };
    info.dest = &sink.manager;
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that is set before; the quality comes
    // after, as the defaults would replace it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    const size_t marker = height / 10;
    std::vector<JSAMPLE> row(width * 3);
    // libjpeg advances next_scanline with each row written, which both ends the loop and tells
    // which row is being painted.
    while (info.next_scanline < info.image_height) {
        for (size_t x = 0; x < width; ++x) {
            Rgb c = photoBackground;
            if (info.next_scanline < marker && x < marker)
                c = topLeftMarker;
            if (info.next_scanline < marker && x >= width - marker)
                c = topRightMarker;
            std::memcpy(&row[x * 3], c.data(), 3);
        }
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return sink.bytes;
}

// Makes a small file that claims a large picture: a real 16x16 JPEG whose frame header is
// rewritten while its scan data stays as it was. Height and width have 16 bits each in the header,
// so neither can go beyond 65535; 30000, for instance, becomes the bytes 75 30 in hexadecimal.
std::string forgedJpeg(size_t width, size_t height, bool progressive)
{
    std::string jpeg = plainPhoto({.width = 16, .height = 16, .format = progressive ? "PJPEG" : "JPEG"});
    for (size_t at = 2; at + 9 < jpeg.size();) {
        auto marker = static_cast<unsigned char>(jpeg[at + 1]);
        size_t length = static_cast<unsigned char>(jpeg[at + 2]) * 256u + static_cast<unsigned char>(jpeg[at + 3]);
        if (marker == 0xC0 || marker == 0xC2) { // start of frame: precision, height, width, components
            jpeg[at + 5] = static_cast<char>(height >> 8);
            jpeg[at + 6] = static_cast<char>(height & 255);
            jpeg[at + 7] = static_cast<char>(width >> 8);
            jpeg[at + 8] = static_cast<char>(width & 255);
            // Each component: its id, its sampling, its table.
            for (size_t component = 0; component < static_cast<unsigned char>(jpeg[at + 9]); ++component)
                jpeg[at + 11 + 3 * component] = component == 0 ? '\x22' : '\x11';
            return jpeg;
        }
        // A segment's length counts its own two bytes but not the two of the marker, hence the 2
        // added here.
        at += 2 + length;
    }
    throw std::runtime_error("no frame header in the small JPEG");
}

// Changes the marker and the sample precision of the first frame header found, and nothing else,
// so the header can claim a kind of coding that the data behind it does not have.
std::string withFrameHeader(std::string jpeg, unsigned char marker, int precision)
{
    for (size_t at = 2; at + 5 <= jpeg.size();) {
        const auto code = static_cast<unsigned char>(jpeg[at + 1]);
        if (code >= 0xC0 && code <= 0xC3) {
            jpeg[at + 1] = static_cast<char>(marker);
            jpeg[at + 4] = static_cast<char>(precision);
            return jpeg;
        }
        at += 2 + (static_cast<unsigned char>(jpeg[at + 2]) * 256u + static_cast<unsigned char>(jpeg[at + 3]));
    }
    throw std::runtime_error("no frame header");
}

// Returns the sample precision and the number of components, or {0, 0} when no frame header is
// found.
std::pair<int, int> jpegFrame(const std::string& jpeg)
{
    for (size_t at = 2; at + 9 < jpeg.size();) {
        auto marker = static_cast<unsigned char>(jpeg[at + 1]);
        // These three codes lie in the same range but do not start a frame: C4 holds Huffman
        // tables, C8 is reserved and CC sets up arithmetic coding.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return {static_cast<unsigned char>(jpeg[at + 4]), static_cast<unsigned char>(jpeg[at + 9])};
        at += 2 + static_cast<unsigned char>(jpeg[at + 2]) * 256u + static_cast<unsigned char>(jpeg[at + 3]);
    }
    return {0, 0};
}

std::vector<std::string> metadataSegments(const std::string& jpeg)
{
    std::vector<std::string> segments;
    for (size_t at = 2; at + 4 <= jpeg.size();) {
        auto marker = static_cast<unsigned char>(jpeg[at + 1]);
        // Compressed data follows the scan header, and that cannot be walked by segment lengths.
        if (marker == 0xDA)
            break;
        const size_t length =
            static_cast<unsigned char>(jpeg[at + 2]) * 256u + static_cast<unsigned char>(jpeg[at + 3]);
        const std::string payload = jpeg.substr(at + 4, length >= 2 ? length - 2 : 0);
        if (marker == 0xFE)
            segments.push_back("COM");
        if (marker >= 0xE0 && marker <= 0xEF)
            segments.push_back("APP" + std::to_string(marker - 0xE0) + " " + payload.substr(0, payload.find('\0')));
        at += 2 + length;
    }
    return segments;
}

std::string jpegSegment(unsigned char marker, const std::string& payload)
{
    // The length includes its own two bytes: a payload of 10 is recorded as 12. With 16 bits for
    // it, a payload can have at most 65533 bytes.
    size_t length = payload.size() + 2;
    return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8),
                       static_cast<char>(length & 255)} +
        payload;
}

// Inserts the bytes ahead of the first segment with that marker, which may be the scan header
// itself, and throws if the walk does not meet it.
std::string beforeMarker(const std::string& jpeg, unsigned char marker, const std::string& bytes)
{
    for (size_t at = 2; at + 4 <= jpeg.size();) {
        if (static_cast<unsigned char>(jpeg[at + 1]) == marker)
            return jpeg.substr(0, at) + bytes + jpeg.substr(at);
        at += 2 + (static_cast<unsigned char>(jpeg[at + 2]) * 256u + static_cast<unsigned char>(jpeg[at + 3]));
    }
    throw std::runtime_error("no such marker before the first scan");
}

std::string withScans(const std::string& jpeg, size_t scans)
{
    // The last scan: its header, up to the end of the image.
    const size_t last = jpeg.rfind("\xFF\xDA"), end = jpeg.rfind("\xFF\xD9");
    if (last == std::string::npos || end == std::string::npos || end < last)
        throw std::runtime_error("no scan before the end of the image");
    size_t present = 0;
    // Searching for the two bytes is enough: inside compressed data an FF is followed by a zero or
    // a restart marker, so a scan header cannot appear there by chance.
    for (size_t at = jpeg.find("\xFF\xDA"); at != std::string::npos; at = jpeg.find("\xFF\xDA", at + 2))
        ++present;
    std::string more;
    // `scans` is the total wanted, not the number to add: with 3 present and 10 asked for, the
    // last is repeated 7 times; with 10 or more present nothing changes.
    for (size_t i = present; i < scans; ++i)
        more += jpeg.substr(last, end - last);
    return jpeg.substr(0, end) + more + jpeg.substr(end);
}

// Puts the segments straight after the start-of-image marker, so they come before those the
// encoder wrote.
std::string withSegments(const std::string& jpeg, const std::string& segments)
{
    return jpeg.substr(0, 2) + segments + jpeg.substr(2);
}

std::string exifOrientation(int orientation)
{
    return jpegSegment(0xE1, std::string("Exif\0\0", 6) + orientationBlock(orientation));
}

std::string iccSegments(const std::string& profile)
{
    // A segment's length can be 65535 at most; 2 of that is the length itself and 14 the name, the
    // sequence number and the count, leaving 65519. A profile of 100000 bytes is split into 65519
    // and 34481.
    const size_t perSegment = 65519;
    const size_t count = (profile.size() + perSegment - 1) / perSegment;
    std::string segments;
    for (size_t i = 0; i < count; ++i)
        segments +=
            jpegSegment(0xE2,
                        std::string("ICC_PROFILE\0", 12) + static_cast<char>(i % 255 + 1) +
                            static_cast<char>(count > 255 ? 255 : count) + profile.substr(i * perSegment, perSegment));
    return segments;
}

// The same size and seed give the same bytes each time, so a test can build its expectation anew:
// seed 7 starts with 0, 17, 33.
std::string patterned(size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + seed) >> 3);
    return bytes;
}

std::string swappedPrimariesProfile()
{
    // sRGB's primaries and white, red and blue exchanged; its tone curve.
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.1500, 0.0600, 1.0}, {0.3000, 0.6000, 1.0}, {0.6400, 0.3300, 1.0}};
    // In the order Little CMS takes them for type 4: the exponent, the scale and offset under it,
    // the slope of the straight part near black, and the level where the two meet.
    const double parameters[] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, parameters);
    cmsToneCurve* curves[] = {curve, curve, curve};
    Profile profile(cmsCreateRGBProfile(&white, &primaries, curves));
    // One curve serves all three channels, so it is freed once; the profile has its own copy by
    // then.
    cmsFreeToneCurve(curve);
    return profileBytes(profile.get());
}

std::string sRGBProfile(bool tabulated)
{
    if (!tabulated) {
        Profile profile(cmsCreate_sRGBProfile());
        return profileBytes(profile.get());
    }
    // sRGB's primaries and white, its tone curve as a table of 1024 steps.
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.6400, 0.3300, 1.0}, {0.3000, 0.6000, 1.0}, {0.1500, 0.0600, 1.0}};
    std::vector<cmsUInt16Number> table(1024);
    for (size_t i = 0; i < table.size(); ++i) {
        // The 1023 makes the last entry exactly 1, stored as 65535. Entries 0 to 41 fall on the
        // straight part near black (41 / 1023 is about 0.0401), and the power curve takes over
        // from 42.
        const double v = static_cast<double>(i) / 1023;
        const double linear = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        table[i] = static_cast<cmsUInt16Number>(std::lround(linear * 65535));
    }
    cmsToneCurve* curve =
        cmsBuildTabulatedToneCurve16(nullptr, static_cast<cmsUInt32Number>(table.size()), table.data());
    cmsToneCurve* curves[] = {curve, curve, curve};
    Profile profile(cmsCreateRGBProfile(&white, &primaries, curves));
    cmsFreeToneCurve(curve);
    return profileBytes(profile.get());
}

std::string greyProfile()
{
    // A grey of gamma 2.2 on D50, as Little CMS's own tools make it.
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    Profile profile(cmsCreateGrayProfile(cmsD50_xyY(), curve));
    cmsFreeToneCurve(curve);
    return profileBytes(profile.get());
}

std::string warmGreyProfile()
{
    // Greys that come out warm (a sepia scan's, say): each level to a
    // lightness with some red and yellow in it, through a table, the only
    // way a grey profile can tint.
    Profile profile(cmsCreateProfilePlaceholder(nullptr));
    cmsSetProfileVersion(profile.get(), 2.1);
    cmsSetDeviceClass(profile.get(), cmsSigInputClass);
    cmsSetColorSpace(profile.get(), cmsSigGrayData);
    cmsSetPCS(profile.get(), cmsSigLabData);
    // One grey value in, three Lab values out, sampled at 33 grid points.
    cmsStage* table = cmsStageAllocCLut16bit(nullptr, 33, 1, 3, nullptr);
    cmsStageSampleCLut16bit(
        table,
        [](const cmsUInt16Number in[], cmsUInt16Number out[], void*) {
            const double level = in[0] / 65535.0;
            // Full white comes out as lightness 100 with 12 of red and 20 of yellow, a middle grey
            // as 50, 6 and 10; black stays neutral.
            const cmsCIELab lab = {100 * level, 12 * level, 20 * level};
            cmsFloat2LabEncoded(out, &lab);
            return 1;
        },
        nullptr, 0);
    cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 1, 3);
    // Passing no curves gives identity ones. They change no value, but surround the table with the
    // curve stages that this kind of tag is laid out with.
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 1, nullptr));
    cmsPipelineInsertStage(pipeline, cmsAT_END, table);
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsWriteTag(profile.get(), cmsSigAToB0Tag, pipeline);
    // The pipeline owns the stages put into it, so they go with it; the tag written above is a
    // copy.
    cmsPipelineFree(pipeline);
    cmsWriteTag(profile.get(), cmsSigMediaWhitePointTag, cmsD50_XYZ());
    return profileBytes(profile.get());
}

std::string displayP3Profile()
{
    // DCI-P3's primaries, D65 white and sRGB's tone curve, as Apple defines
    // Display P3.
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.6800, 0.3200, 1.0}, {0.2650, 0.6900, 1.0}, {0.1500, 0.0600, 1.0}};
    const double parameters[] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, parameters);
    cmsToneCurve* curves[] = {curve, curve, curve};
    Profile profile(cmsCreateRGBProfile(&white, &primaries, curves));
    cmsFreeToneCurve(curve);
    return profileBytes(profile.get());
}

// Works out the expected colour of one pixel with Little CMS directly, not through ImageMagick.
// Both ends are read as 8-bit RGB, so `profile` has to be an RGB profile.
Rgb inSRGB(const std::string& profile, Rgb rgb)
{
    Profile from(cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size())));
    Profile to(cmsCreate_sRGBProfile());
    cmsHTRANSFORM transform = cmsCreateTransform(from.get(), TYPE_RGB_8, to.get(), TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    Rgb result{};
    cmsDoTransform(transform, rgb.data(), result.data(), 1);
    cmsDeleteTransform(transform);
    return result;
}

std::string webpAnimation(size_t frames, bool oddFirstFrame)
{
    Wand wand = canvas(1, 1, "red");
    MagickSetOption(wand.get(), "webp:lossless", "true");
    const std::string still = blob(wand.get(), "WEBP");
    // The still picture's bitstream, out of its RIFF container.
    const size_t at = still.find("VP8L");
    if (at == std::string::npos)
        throw std::runtime_error("no lossless bitstream in the one-pixel WebP");
    // The chunk's size follows its four-letter name, lowest byte first, so it is put together from
    // the last byte backwards; the bitstream starts 8 bytes after the name.
    uint32_t size = 0;
    for (size_t i = 4; i-- > 0;)
        size = size << 8 | static_cast<unsigned char>(still[at + 4 + i]);
    const std::string bitstream = riffChunk("VP8L", still.substr(at + 8, size));
    // Each frame: at 0,0, one pixel, 10 ms, no blending or disposal.
    const std::string frame = riffChunk("ANMF",
                                        littleEndian24(0) + littleEndian24(0) + littleEndian24(0) + littleEndian24(0) +
                                            littleEndian24(10) + std::string(1, '\0') + bitstream);
    std::string body = "WEBP" +
        riffChunk("VP8X", std::string("\x12\0\0\0", 4) + littleEndian24(0) + littleEndian24(0)) +
        riffChunk("ANIM", std::string(6, '\0'));
    // Reserved in one go, as the number of frames can be large and the string would otherwise be
    // moved again and again while growing.
    body.reserve(body.size() + frames * frame.size());
    for (size_t i = 0; i < frames; ++i)
        body += frame;
    // Its size one more than it holds: libwebp walks the chunks inside a
    // frame, not the frame's own size, and finds the next frame all the same.
    if (oddFirstFrame)
        littleEndian32(body, body.find("ANMF") + 4, static_cast<uint32_t>(frame.size() - 8 + 1));
    std::string webp = "RIFF" + std::string(4, '\0') + body;
    // The RIFF size leaves out the first 8 bytes of the file but includes the "WEBP" that opens
    // body.
    littleEndian32(webp, 4, static_cast<uint32_t>(body.size()));
    return webp;
}

std::string tiffWithEmptyPages(size_t width, size_t height, size_t extra)
{
    Wand wand = canvas(width, height, colourName(photoBackground));
    check(MagickSetImageCompression(wand.get(), NoCompression) && MagickSetCompression(wand.get(), NoCompression),
          wand.get(), "set no compression");
    std::string tiff = blob(wand.get(), "TIFF");
    // The offsets below are read and written lowest byte first, so a file in the other byte order
    // would be misread.
    if (!tiff.starts_with("II*"))
        throw std::runtime_error("the library wrote a big-endian TIFF");
    auto number = [&](size_t at, size_t size) {
        size_t value = 0;
        for (size_t i = size; i-- > 0;)
            value = value << 8 | static_cast<unsigned char>(tiff[at + i]);
        return value;
    };
    const size_t first = number(4, 4);
    // A directory is a two-byte count, 12 bytes for each entry and then the link to the next: one
    // at offset 8 with 10 entries has its link at 8 + 2 + 120 = 130.
    const size_t link = first + 2 + 12 * number(first, 2);
    // Each empty page: no entries, and the link to the next.
    const size_t start = tiff.size();
    littleEndian32(tiff, link, static_cast<uint32_t>(start));
    // Six zero bytes a page: a count of no entries and a link. With start at 1000 and three pages
    // they lie at 1000, 1006 and 1012; the last link keeps its zero, which ends the chain.
    std::string pages(6 * extra, '\0');
    for (size_t i = 0; i + 1 < extra; ++i)
        littleEndian32(pages, 6 * i + 2, static_cast<uint32_t>(start + 6 * (i + 1)));
    return tiff + pages;
}

std::string tiffWithXmp(size_t width, size_t height, size_t xmpBytes)
{
    Wand wand(NewMagickWand());
    check(MagickSetSize(wand.get(), width, height) && MagickReadImage(wand.get(), "gradient:#203050-#c08040"),
          wand.get(), "make a gradient");
    // ImageMagick 7 writes with the wand's compression, 6 with the image's.
    check(MagickSetImageDepth(wand.get(), 16) && MagickSetImageAlphaChannel(wand.get(), OpaqueAlphaChannel) &&
              MagickSetImageCompression(wand.get(), ZipCompression) && MagickSetCompression(wand.get(), ZipCompression),
          wand.get(), "make it 16-bit RGBA");
    std::string xmp = "<?xpacket begin=\"\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><d>";
    const std::string filler = patterned(xmpBytes, 7);
    // Each byte is turned into a letter from a to z, so the filler cannot break the XML around it.
    // The packet ends up longer than xmpBytes by the text before and after.
    for (char c : filler)
        xmp += static_cast<char>('a' + static_cast<unsigned char>(c) % 26);
    xmp += "</d></x:xmpmeta><?xpacket end=\"w\"?>";
    check(MagickSetImageProfile(wand.get(), "xmp", xmp.data(), xmp.size()), wand.get(), "attach XMP");
    return blob(wand.get(), "TIFF");
}

} // namespace tovik::test
