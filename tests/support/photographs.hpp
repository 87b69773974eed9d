// Photographs for the tests, as board makers and attackers have them: made
// in-process with the image library, libjpeg and Little CMS, or put together
// byte by byte where no tool writes them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tovik::test {

using Rgb = std::array<uint8_t, 3>;

// The colours a plain test photograph shows, upright.
inline constexpr Rgb photoBackground = {0x40, 0x60, 0x80};
inline constexpr Rgb topLeftMarker = {0xFF, 0x00, 0x00};
inline constexpr Rgb topRightMarker = {0x00, 0x00, 0xFF};

// A plain photograph: `background`, with a red square in its top-left corner
// and a blue one in its top-right (a tenth of its height across), as it is
// shown upright.
struct PlainPhoto {
    size_t width = 1920;
    size_t height = 1080;
    // As the library writes it: JPEG, PJPEG (progressive), PNG, PNG8 (a
    // palette), PNG48 (16 bits a channel), GIF, WEBP, BMP, TIFF.
    std::string format = "JPEG";
    std::string colourspace = "sRGB"; // or CMYK, Gray: converted by the library's formulas
    Rgb background = photoBackground;
    // A colour profile attached as it is (the pixels are taken to be in it).
    std::string colourProfile = {};
    // Stored turned or mirrored so that a viewer shows it upright by its EXIF
    // orientation (1 to 8): a JPEG's APP1 segment, a PNG's eXIf chunk, a
    // WebP's EXIF chunk.
    int orientation = 1;
    // JPEG only: 0 for the library's own choice; else this quality, with the
    // colours at half the resolution both ways (4:2:0), as cameras and web
    // pages store them.
    size_t quality = 0;
};
std::string plainPhoto(const PlainPhoto& photo);
// `picture`'s pixels stored as `how` says (its size aside), as a camera,
// phone or editor would have stored them.
std::string restored(const std::string& picture, const PlainPhoto& how);

// A PNG whose left half is fully transparent, hiding red, and whose right
// half is `photoBackground` at half opacity.
std::string halfTransparentPng(size_t width, size_t height);

// A baseline JPEG of `photoBackground` with the two markers, written a row
// at a time, whatever its size.
std::string largeJpeg(size_t width, size_t height);

// A small JPEG (`width` x `height` declared in its frame header, the data of
// a 16x16 one): what a decoder allocates for before it finds the data
// missing. Progressive where asked; either way sampled 4:2:0.
std::string forgedJpeg(size_t width, size_t height, bool progressive = false);

// `jpeg` with its frame header made one of `marker` (SOF1, SOF3, ...) and
// of `precision` bits a sample, its data left as it is.
std::string withFrameHeader(std::string jpeg, unsigned char marker, int precision);

// The precision and the number of colour channels a JPEG's frame header
// declares: {8, 3} for a JPEG of 8-bit RGB (which a JPEG keeps as YCbCr),
// {8, 1} for grey, {8, 4} for CMYK; {0, 0} for none.
std::pair<int, int> jpegFrame(const std::string& jpeg);

// A JPEG's application and comment segments before its first scan, in
// order: "APPn SIGNATURE" (the signature being the segment's bytes up to the
// first zero byte) or "COM".
std::vector<std::string> metadataSegments(const std::string& jpeg);

// A JPEG segment of `marker` holding `payload`; a JPEG with `segments` right
// after its start.
std::string jpegSegment(unsigned char marker, const std::string& payload);
std::string withSegments(const std::string& jpeg, const std::string& segments);
// `jpeg` with `bytes` right before the first segment of `marker` (before
// its first scan).
std::string beforeMarker(const std::string& jpeg, unsigned char marker, const std::string& bytes);
// A progressive `jpeg` whose last scan is repeated until it has `scans`.
std::string withScans(const std::string& jpeg, size_t scans);
// An EXIF block (APP1) holding only an orientation.
std::string exifOrientation(int orientation);
// A colour profile split into APP2 segments, as cameras and editors store it.
std::string iccSegments(const std::string& profile);

// `size` bytes of a repeating pattern, different for each `seed`.
std::string patterned(size_t size, unsigned seed);

// An RGB colour profile whose red and blue primaries are swapped, and what
// Little CMS makes of `rgb` in it once converted to sRGB.
std::string swappedPrimariesProfile();
Rgb inSRGB(const std::string& profile, Rgb rgb);
// sRGB as Little CMS defines it, or (`tabulated`) with its tone curve as a
// table, as cameras and editors write their sRGB profiles.
std::string sRGBProfile(bool tabulated);
// A grey profile of gamma 2.2.
std::string greyProfile();
// A grey profile whose greys come out warm in sRGB.
std::string warmGreyProfile();
// Display P3, as phones tag their photographs.
std::string displayP3Profile();

// A lossless WebP animation of `frames` frames of one pixel; where
// `oddFirstFrame`, the first frame's chunk says it is a byte longer than it
// is.
std::string webpAnimation(size_t frames, bool oddFirstFrame = false);

// A plain TIFF whose first page links to `extra` empty pages.
std::string tiffWithEmptyPages(size_t width, size_t height, size_t extra);

// A 16-bit RGBA TIFF (zip-compressed) carrying `xmpBytes` of XMP.
std::string tiffWithXmp(size_t width, size_t height, size_t xmpBytes);

} // namespace tovik::test
