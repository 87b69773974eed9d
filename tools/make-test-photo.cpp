// Writes one of the photographs the tests and bench/peak-memory try: the
// largest and the most hostile a board may be given.
//
//   make-test-photo KIND OUTPUT
//
// KIND: phone-jpeg (4032x3024), largest-jpeg (8192x8192), eight-k-jpeg
// (7680x4320), jpeg-60000-comments, webp-20000-frames, webp-60000-frames,
// tiff-2000000-pages, tiff-16bit-rgba-36mib-xmp (4096x2160),
// png-12-megapixels, progressive-jpeg-8192-square (its header only).
#include "magick_api.hpp"
#include "photographs.hpp"

#include <cstdio>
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
    if (argc != 3 || !kinds.contains(argv[1])) {
        std::fprintf(stderr, "usage: make-test-photo KIND OUTPUT\n");
        return 2;
    }
    MagickWandGenesis();
    const std::string bytes = kinds.at(argv[1])();
    MagickWandTerminus();
    std::ofstream(argv[2], std::ios::binary) << bytes;
    return 0;
}
