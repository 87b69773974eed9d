// Reading and drawing wallpapers in tests, with the image library itself.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tovik::test {

struct Pixels {
    size_t width = 0, height = 0;
    std::vector<uint8_t> rgb; // 8 bits a channel, row by row

    std::array<uint8_t, 3> at(size_t x, size_t y) const
    {
        const uint8_t* p = &rgb[(y * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

Pixels readPixels(const std::filesystem::path& image);

// The six drawn lines, top to bottom, as the library is to receive them.
using Lines = std::array<std::string, 6>;

// Draws `lines` onto `photo` as ImageMagick's own command line does it
// (convert on ImageMagick 6, magick on 7: "-annotate" with `font`, and the
// size, colours and places of the wallpaper) and writes a JPEG to `output`
// as the wallpaper is written (every colour at full resolution; at quality
// 92, or the photo's own where it is a JPEG of a higher one): a drawing made
// without the library calls that the program makes. The lines are drawn as
// they are: what the command line would read as escapes in them (%, \, &)
// is escaped for it. With no lines, the photo is only re-encoded.
void renderWithCommandLine(const std::filesystem::path& photo, const Lines* lines, const std::filesystem::path& output,
                           const std::string& font = TOVIK_BOLD_FONT);

// A plain photo-like picture of the given size, a colour gradient, in the
// image library's `format` ("JPEG", "PJPEG" for a progressive JPEG, "PNG",
// "GIF", ...), in CMYK where asked (JPEG and TIFF only).
void writePhoto(const std::filesystem::path& output, size_t width, size_t height, const std::string& format = "JPEG",
                bool cmyk = false);

// The metadata profiles an image carries ("icc", "exif", "xmp", ...), each
// with its bytes, and its comment ("" when none).
struct Metadata {
    std::map<std::string, std::string> profiles;
    std::string comment;
    bool operator==(const Metadata&) const = default;
};
Metadata readMetadata(const std::filesystem::path& image);

// Starts and stops the image library around a test program.
void startImageLibrary();
void stopImageLibrary();

} // namespace tovik::test
