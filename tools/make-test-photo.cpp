// Writes one of the photographs the tests and bench/peak-memory try: the
// largest and the most hostile a board may be given.
//
//   make-test-photo KIND OUTPUT
//   make-test-photo ZOO-KIND OUTPUT INPUT
//
// KIND: phone-jpeg (4032x3024), largest-jpeg (8192x8192), eight-k-jpeg
// (7680x4320), jpeg-60000-comments, webp-20000-frames, webp-60000-frames,
// tiff-2000000-pages, tiff-16bit-rgba-36mib-xmp (4096x2160),
// png-12-megapixels, progressive-jpeg-8192-square (its header only).
//
// ZOO-KIND: INPUT (a photograph) stored as people have theirs, for
// bench/run's zoo: srgb (tagged with an sRGB profile as editors write it),
// p3-turned and turned (turned, with EXIF orientation 6, tagged Display P3
// or not), grey-profiled and grey, cmyk-press (with a press profile:
// PROFILE in the environment names its file) and cmyk, png.
#include "drawing/magick_api.hpp"
#include "photographs.hpp"

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <fstream>
#include <functional>
#include <map>
#include <string>

using namespace tovik::test;

int main(int argc, char** argv)
{
    const std::map<std::string, std::function<std::string()>> kinds = {
        {"phone-jpeg", [] { return largeJpeg(4032, 3024); }},
        {"largest-jpeg", [] { return largeJpeg(8192, 8192); }},
        {"eight-k-jpeg", [] { return largeJpeg(7680, 4320); }},
        {"jpeg-60000-comments",
         [] {
             std::string comments;
             for (int i = 0; i < 60000; ++i)
                 comments += jpegSegment(0xFE, std::string(17, 'c'));
             return withSegments(plainPhoto({}), comments);
         }},
        {"webp-20000-frames", [] { return webpAnimation(20000); }},
        {"webp-60000-frames", [] { return webpAnimation(60000); }},
        {"tiff-2000000-pages", [] { return tiffWithEmptyPages(640, 360, 2'000'000); }},
        {"tiff-16bit-rgba-36mib-xmp", [] { return tiffWithXmp(4096, 2160, 36 << 20); }},
        {"png-12-megapixels", [] { return plainPhoto({.width = 4000, .height = 3000, .format = "PNG"}); }},
        {"progressive-jpeg-8192-square", [] { return forgedJpeg(8192, 8192, true); }},
    };
    const auto profile = [] {
        const char* path = std::getenv("PROFILE");
        std::ifstream file(path ? path : "/usr/share/color/icc/ghostscript/default_cmyk.icc", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    const std::map<std::string, PlainPhoto> zoo = {
        {"srgb", {.colourProfile = sRGBProfile(true)}},
        {"p3-turned", {.colourProfile = displayP3Profile(), .orientation = 6}},
        {"turned", {.orientation = 6}},
        {"grey-profiled", {.colourspace = "Gray", .colourProfile = greyProfile()}},
        {"grey", {.colourspace = "Gray"}},
        {"cmyk-press", {.colourspace = "CMYK", .colourProfile = profile()}},
        {"cmyk", {.colourspace = "CMYK"}},
        {"png", {.format = "PNG"}},
    };
    const bool fromInput = argc == 4 && zoo.contains(argv[1]);
    if (!fromInput && (argc != 3 || !kinds.contains(argv[1]))) {
        std::fprintf(stderr, "usage: make-test-photo KIND OUTPUT, or make-test-photo ZOO-KIND OUTPUT INPUT\n");
        return 2;
    }
    MagickWandGenesis();
    std::string bytes;
    if (fromInput) {
        std::ifstream input(argv[3], std::ios::binary);
        bytes = restored(std::string(std::istreambuf_iterator<char>(input), {}), zoo.at(argv[1]));
    } else {
        bytes = kinds.at(argv[1])();
    }
    MagickWandTerminus();
    std::ofstream(argv[2], std::ios::binary) << bytes;
    return 0;
}
