// The photograph, end to end: every photograph a board maker may have is
// drawn as a photo viewer shows it (upright, in sRGB, transparency on black,
// its first frame), enlarged where it is smaller than the design, with the
// column where a screen shows it and in its colours; what is no raster
// photograph, or past the limits, is refused in plain words before the image
// library decodes it, or by the library, whatever the environment says, the
// earlier wallpaper staying and nothing left behind; and no photograph,
// however it is made, takes the run past its memory.
#include "photographs.hpp"
#include "sample_picture.hpp"
#include "temp_dir.hpp"
#include "with_image_library.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <tuple>

using namespace tovik::test;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

const std::string photoPath = "/usr/local/tovik-wallpaper/original/wallpaper_input.jpg";

// What the run may take, whatever the photograph: what a 512 MB board can
// spare at boot. Measured where the program runs natively and unsanitized.
constexpr long memoryBoundKiB = 256 * 1024;
#if defined(__SANITIZE_ADDRESS__) || defined(__aarch64__)
constexpr bool memoryMeasured = false;
#else
constexpr bool memoryMeasured = true;
#endif

// A pixel a viewer would see: where (as the wallpaper's size places it) and
// its colour, within JPEG's error.
enum class Place { Background, TopLeftMarker, TopRightMarker, LeftHalf, RightHalf };
struct Probe {
    Place place;
    Rgb colour;
};

std::pair<size_t, size_t> where(Place place, size_t width, size_t height)
{
    // Away from the column (right, in the upper half) and from the markers'
    // edges.
    const size_t markerMiddle = height / 20;
    switch (place) {
    case Place::Background: return {width * 3 / 10, height * 7 / 10};
    case Place::TopLeftMarker: return {markerMiddle, markerMiddle};
    case Place::TopRightMarker: return {width - 1 - markerMiddle, markerMiddle};
    case Place::LeftHalf: return {width / 4, height * 7 / 10};
    case Place::RightHalf: return {width * 6 / 10, height * 7 / 10};
    }
    return {0, 0};
}

// The plain photograph's look: its background, its red square top left and
// its blue one top right, as shown upright.
std::vector<Probe> plainLook(Rgb background = photoBackground, Rgb left = topLeftMarker, Rgb right = topRightMarker)
{
    return {{Place::Background, background}, {Place::TopLeftMarker, left}, {Place::TopRightMarker, right}};
}

struct PhotoCase {
    std::string name;
    friend void PrintTo(const PhotoCase& c, std::ostream* os) { *os << c.name; }
    // Puts the photograph at the board's path.
    std::function<void(const fs::path&)> photo;
    // Drawn: the wallpaper's size and what it shows besides the six lines.
    size_t width = 0, height = 0;
    std::vector<Probe> look = {};
    // Refused: the failure report's text (the library's source lines as
    // <line>), and where it arose.
    std::string refusal = {};
    std::string function = "tovik::readPhotograph";
    std::string file = "src/drawing/photograph_reading.cpp";
    // More of the program's environment, one NAME=VALUE a line.
    std::string environment = {};
};

std::function<void(const fs::path&)> bytes(std::function<std::string()> make)
{
    return [=](const fs::path& path) { writeBytes(path, make()); };
}

std::function<void(const fs::path&)> plain(PlainPhoto photo)
{
    return bytes([=] { return plainPhoto(photo); });
}

// What the program does not draw, named.
std::string notDrawn(const std::string& what)
{
    return "read " + photoPath + ": " + what + ": the photograph must be a JPEG, PNG, GIF, WebP, BMP or TIFF image";
}

// ImageMagick 7 reports a damaged PNG itself; 6 fails without a word.
std::string damagedPng(const std::string& seven)
{
    return byImageMagick("read " + photoPath + ": no picture could be decoded",
                         "ERROR_CODER: " + seven + " `" + photoPath + "' @ error/png.c/MagickPNGErrorHandler/<line>");
}

std::string plainJpegWith(const std::string& segments) { return withSegments(plainPhoto({}), segments); }

std::string comments(size_t count, size_t size)
{
    std::string all;
    const std::string one = jpegSegment(0xFE, std::string(size, 'c'));
    all.reserve(count * one.size());
    for (size_t i = 0; i < count; ++i)
        all += one;
    return all;
}

std::string pngWithFlippedByte()
{
    std::string png = plainPhoto({.format = "PNG"});
    png[png.find("IDAT") + 4 + 100] ^= 0x55;
    return png;
}

std::vector<PhotoCase> photoCases()
{
    const Rgb grey = {0x60, 0x60, 0x60};
    const std::string swapped = swappedPrimariesProfile();
    const Rgb profiled = {200, 60, 40};
    std::vector<PhotoCase> cases = {
        // Every raster format, as the library writes it.
        {"FullHdJpeg", plain({}), 1920, 1080, plainLook()},
        {"ProgressiveJpeg", plain({.format = "PJPEG"}), 1920, 1080, plainLook()},
        {"Png", plain({.format = "PNG"}), 1920, 1080, plainLook()},
        {"PalettePng", plain({.format = "PNG8"}), 1920, 1080, plainLook()},
        {"SixteenBitPng", plain({.format = "PNG48"}), 1920, 1080, plainLook()},
        {"Gif", plain({.format = "GIF"}), 1920, 1080, plainLook()},
        {"WebP", plain({.format = "WEBP"}), 1920, 1080, plainLook()},
        {"Bmp", plain({.format = "BMP"}), 1920, 1080, plainLook()},
        {"Tiff", plain({.format = "TIFF"}), 1920, 1080, plainLook()},
        // Colours: converted to sRGB, through the profile where there is one.
        {"CmykJpeg", plain({.colourspace = "CMYK"}), 1920, 1080, plainLook()},
        {"GreyJpeg", plain({.colourspace = "Gray", .background = grey}), 1920, 1080, {{Place::Background, grey}}},
        {"JpegWithAProfile", plain({.background = profiled, .colourProfile = swapped}), 1920, 1080,
         plainLook(inSRGB(swapped, profiled), inSRGB(swapped, topLeftMarker), inSRGB(swapped, topRightMarker))},
        {"JpegWithADamagedProfile", plain({.colourProfile = patterned(3144, 1)}), 1920, 1080, plainLook()},
        // As web pages and phones' messages keep them: the wallpaper is
        // written for its text, not at the photograph's quality.
        {"JpegOfQuality50", plain({.quality = 50}), 1920, 1080, plainLook()},
        {"PngWithTransparency",
         bytes([] { return halfTransparentPng(1920, 1080); }),
         1920,
         1080,
         {{Place::LeftHalf, {0, 0, 0}}, {Place::RightHalf, {0x20, 0x30, 0x40}}}},
        // Sizes: the column keeps the design's place and size in the centred
        // 16:9 part a screen shows; a photograph smaller than the design is
        // first enlarged to cover it, and the text drawn at the design's size.
        {"Smallest", plain({.width = 640, .height = 360}), 1920, 1080, plainLook()},
        {"Hd", plain({.width = 1280, .height = 720}), 1920, 1080, plainLook()},
        {"Portrait", plain({.width = 1080, .height = 1920}), 1920, 3413, plainLook()},
        {"Ultrawide", plain({.width = 2560, .height = 1080}), 2560, 1080, plainLook()},
        {"SuperUltrawide", plain({.width = 5120, .height = 1440}), 5120, 1440, plainLook()},
        {"UltraHd", plain({.width = 3840, .height = 2160}), 3840, 2160, plainLook()},
        // Enlarged only as far as the library may hold the photograph, the
        // enlargement's first pass and its result at once: 5.6 megapixels to
        // 6.4, where to 9 its pixels would exhaust the library's memory.
        {"TallPng", plain({.width = 1400, .height = 4000, .format = "PNG"}), 1497, 4279, plainLook()},
        {"Dci4KProgressiveCmyk", plain({.width = 4096, .height = 2160, .format = "PJPEG", .colourspace = "CMYK"}), 4096,
         2160, plainLook()},
        // A JPEG larger than a screen is decoded at 1/2, 3/8, 1/4 or 1/8.
        {"PhoneJpeg", bytes([] { return largeJpeg(4000, 3000); }), 2000, 1500, plainLook()},
        {"EightKJpeg", bytes([] { return largeJpeg(7680, 4320); }), 3840, 2160, plainLook()},
        {"LargestJpeg", bytes([] { return largeJpeg(8192, 8192); }), 2048, 2048, plainLook()},
        // What a decoder takes with a warning is still drawn.
        {"TruncatedJpeg",
         bytes([] {
             std::string jpeg = plainPhoto({});
             return jpeg.substr(0, jpeg.size() / 2);
         }),
         1920,
         1080,
         {{Place::TopLeftMarker, topLeftMarker}, {Place::TopRightMarker, topRightMarker}}},
        // Metadata: none reaches the wallpaper, none costs beyond its bounds.
        {"CameraJpeg", bytes([] {
             return plainJpegWith(
                 jpegSegment(0xE1, std::string("Exif\0\0", 6) + patterned(30000, 2)) + iccSegments(patterned(3144, 1)) +
                 jpegSegment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) + patterned(60000, 3)) +
                 jpegSegment(0xFE, "taken at dusk"));
         }),
         1920, 1080, plainLook()},
        {"JpegWithAHugeProfile", bytes([] { return plainJpegWith(iccSegments(patterned(6 << 20, 4))); }), 1920, 1080,
         plainLook()},
        {"JpegWithTwoMegabytesOfComments", bytes([] { return plainJpegWith(comments(33, 65533 - 2)); }), 1920, 1080,
         plainLook()},
        {"JpegWith60000Comments", bytes([] { return plainJpegWith(comments(60000, 17)); }), 1920, 1080, plainLook()},
        {"WebpOf20000Frames", bytes([] { return webpAnimation(20000); }), 1920, 1920},
        {"WebpOf20000FramesTheFirstSaidLonger", bytes([] { return webpAnimation(20000, true); }), 1920, 1920},
        // Bytes the decoder passes over: fill bytes before a comment that is
        // dropped, and stray bytes after it, which would make a marker of
        // their own behind a fill byte left in place (the end of the image,
        // or a quantisation table that changes every colour).
        {"StrayBytesAfterADroppedComment",
         bytes([] { return beforeMarker(plainPhoto({}), 0xDA, "\xFF\xFF\xFF\xFE\x00\x04"s + "cc\xD9\x01\x02"); }), 1920,
         1080, plainLook()},
        {"StrayTableAfterADroppedComment", bytes([] {
             return beforeMarker(plainPhoto({}), 0xDA,
                                 "\xFF\xFF\xFE\x00\x04"s + "cc" + "\xDB\x00\x43\x00"s + std::string(64, '\x01'));
         }),
         1920, 1080, plainLook()},
        // As phones tag them, on a board whose OpenMP would start a thread a
        // core.
        {.name = "DisplayP3TurnedOnABoardOf64Cores",
         .photo = plain({.width = 4096, .height = 2160, .colourProfile = displayP3Profile(), .orientation = 6}),
         .width = 4096,
         .height = 2160,
         .look = plainLook(inSRGB(displayP3Profile(), photoBackground), inSRGB(displayP3Profile(), topLeftMarker),
                           inSRGB(displayP3Profile(), topRightMarker)),
         .environment = "OMP_NUM_THREADS=64\nMAGICK_THREAD_LIMIT=64\nOMP_DISPLAY_ENV=true\n"},
        {"TiffOf2000000Pages",
         bytes([] { return tiffWithEmptyPages(640, 360, 2'000'000); }),
         1920,
         1080,
         {{Place::Background, photoBackground}}},
        {"TiffWith36MiBOfXmp", bytes([] { return tiffWithXmp(4096, 2160, 36 << 20); }), 4096, 2160},

        // Refused by the library, or before it opens what it would wait on
        // (every kind of file that is not one is read_file_test's).
        {.name = "Missing",
         .photo = [](const fs::path& path) { fs::remove(path); },
         // ImageMagick 7 quotes the name with plain apostrophes.
         .refusal = "ERROR_BLOB: unable to open image " + byImageMagick("`", "'") + photoPath +
             "': No such file or directory @ error/blob.c/OpenBlob/<line>"},
        {.name = "NotAnImage",
         .photo = bytes([] { return std::string("this is not an image\n"); }),
         .refusal = notDrawn("not an image"),
         .function = "tovik::photographFormat",
         .file = "src/drawing/photograph_format.cpp"},
        {.name = "Empty",
         .photo = bytes([] { return std::string(); }),
         .refusal = "read " + photoPath + ": empty file"},
        {.name = "Directory",
         .photo =
             [](const fs::path& path) {
                 fs::remove(path);
                 fs::create_directories(path);
             },
         .refusal = "read " + photoPath + ": is a directory",
         .function = "tovik::openRegularFile",
         .file = "src/common/read_file.cpp"},
        {.name = "FifoWithoutWriter",
         .photo =
             [](const fs::path& path) {
                 fs::remove(path);
                 ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
             },
         .refusal = "read " + photoPath + ": not a regular file",
         .function = "tovik::openRegularFile",
         .file = "src/common/read_file.cpp"},
        {.name = "SparseGibibyte",
         .photo =
             [](const fs::path& path) {
                 writeBytes(path, "");
                 fs::resize_file(path, 1ull << 30);
             },
         .refusal = "read " + photoPath + ": file too large",
         .function = "tovik::PhotographFile::open",
         .file = "src/boot/photograph_file.cpp"},
        {.name = "SvgDrawingALocalFile",
         .photo = bytes([] {
             return std::string(
                 R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )"
                 R"(width="64" height="64"><image xlink:href="/etc/hostname" width="64" height="64"/></svg>)");
         }),
         .refusal = notDrawn("an SVG drawing"),
         .function = "tovik::photographFormat",
         .file = "src/drawing/photograph_format.cpp"},
        {.name = "PostScript",
         .photo = bytes([] { return std::string("%!PS-Adobe-3.0\n(/etc/hostname) (r) file showpage\n"); }),
         .refusal = notDrawn("a PostScript document"),
         .function = "tovik::photographFormat",
         .file = "src/drawing/photograph_format.cpp"},
        {.name = "Pdf",
         .photo = bytes([] { return std::string("%PDF-1.4\n"); }),
         .refusal = notDrawn("a PDF document"),
         .function = "tovik::photographFormat",
         .file = "src/drawing/photograph_format.cpp"},
        {.name = "Heic",
         .photo = bytes([] {
             return "\0\0\0\x18"
                    "ftypheic\0\0\0\0mif1heic"s +
                 std::string(64, '\0');
         }),
         .refusal = notDrawn("a HEIC photograph"),
         .function = "tovik::photographFormat",
         .file = "src/drawing/photograph_format.cpp"},
        // libjpeg decodes 8-bit lossy JPEGs alone.
        {.name = "TwelveBitJpeg",
         .photo = bytes([] { return withFrameHeader(plainPhoto({}), 0xC1, 12); }),
         .refusal = "read " + photoPath + ": a 12-bit JPEG: only 8-bit JPEGs are drawn"},
        {.name = "LosslessJpeg",
         .photo = bytes([] { return withFrameHeader(plainPhoto({}), 0xC3, 8); }),
         .refusal = "read " + photoPath + ": a lossless JPEG: only baseline and progressive JPEGs are drawn"},
        {.name = "TruncatedPng",
         .photo = bytes([] {
             std::string png = plainPhoto({.format = "PNG"});
             return png.substr(0, png.size() / 2);
         }),
         .refusal = damagedPng("Read Exception")},
        {.name = "PngWithAFlippedByte",
         .photo = bytes(pngWithFlippedByte),
         .refusal = damagedPng("bad adaptive filter value")},
        // Past the limits, in plain words.
        {.name = "Declares100Megapixels",
         .photo = bytes([] { return forgedJpeg(10000, 10000); }),
         .refusal = "read " + photoPath + ": 10000x10000 pixels, more than the 8192 a side a photograph may have"},
        {.name = "ProgressiveOf8192Square",
         .photo = bytes([] { return forgedJpeg(8192, 8192, true); }),
         .refusal = "read " + photoPath +
             ": a progressive JPEG of 8192x8192 pixels, whose decoding takes 192 MiB, more than the 80 MiB allowed"},
        // The frame libjpeg finds behind a segment of length 0, which it
        // skips.
        {.name = "WideFrameAfterAnEmptySegment",
         .photo = bytes([] { return withSegments(forgedJpeg(9000, 100), std::string("\xFF\xE1\x00\x00", 4)); }),
         .refusal = "read " + photoPath + ": 9000x100 pixels, more than the 8192 a side a photograph may have"},
        {.name = "ProgressiveOf8000SquareAfterAnEmptySegment",
         .photo = bytes([] { return withSegments(forgedJpeg(8000, 8000, true), std::string("\xFF\xE1\x00\x00", 4)); }),
         .refusal = "read " + photoPath +
             ": a progressive JPEG of 8000x8000 pixels, whose decoding takes 184 MiB, more than the 80 MiB allowed"},
        {.name = "ProgressiveJpegOf2000Scans",
         .photo = bytes([] { return withScans(plainPhoto({.width = 320, .height = 180, .format = "PJPEG"}), 2000); }),
         .refusal = "read " + photoPath + ": a JPEG of 2000 scans, more than the 1000 one may have"},
        {.name = "PngOf12Megapixels",
         .photo = plain({.width = 4000, .height = 3000, .format = "PNG"}),
         .refusal = "read " + photoPath +
             ": a PNG photograph of 4000x3000 pixels, more than the 9 megapixels one may have (a JPEG may have "
             "8192x8192)"},
    };
    // Which way is up, noted in a PNG's eXIf chunk and a WebP's EXIF chunk
    // as in a JPEG's: browsers turn them by it, and so does the program.
    for (const char* format : {"PNG", "WEBP"})
        cases.push_back({std::string(format == std::string("PNG") ? "Png" : "Webp") + "Orientation6",
                         plain({.width = 1200, .height = 800, .format = format, .orientation = 6}), 1920, 1280,
                         plainLook()});
    // All eight ways a camera notes which way is up.
    for (int orientation = 1; orientation <= 8; ++orientation)
        cases.push_back({"Orientation" + std::to_string(orientation),
                         plain({.width = 1200, .height = 800, .orientation = orientation}), 1920, 1280, plainLook()});
    return cases;
}

// Everything that could loosen the library's limits and policy from outside
// the program: a policy file on the configuration path that allows every
// format and huge sizes, and the library's own limit variables.
void loosenTheLibrary(TestBoard& board)
{
    board.write("etc/loose-magick/policy.xml", R"(<policymap>
  <policy domain="resource" name="memory" value="8GiB"/>
  <policy domain="resource" name="map" value="8GiB"/>
  <policy domain="resource" name="width" value="1MP"/>
  <policy domain="resource" name="height" value="1MP"/>
  <policy domain="resource" name="area" value="10GP"/>
  <policy domain="resource" name="disk" value="16GiB"/>
  <policy domain="delegate" rights="all" pattern="*"/>
  <policy domain="coder" rights="read|write" pattern="*"/>
  <policy domain="module" rights="read|write" pattern="*"/>
</policymap>
)");
    board.write("env",
                "PATH=/usr/bin:/bin\nMAGICK_CONFIGURE_PATH=/etc/loose-magick\n"
                "MAGICK_WIDTH_LIMIT=1000000\nMAGICK_HEIGHT_LIMIT=1000000\nMAGICK_AREA_LIMIT=10GP\n"
                "MAGICK_MEMORY_LIMIT=8GiB\nMAGICK_MAP_LIMIT=8GiB\nMAGICK_DISK_LIMIT=16GiB\n");
}

class Photographs : public testing::TestWithParam<std::tuple<PhotoCase, bool>> {};

// A photograph is drawn as a photo viewer shows it (exit 0, a JPEG of the
// expected size in sRGB, the probes' colours, the six lines whole and in
// their colours, no metadata) or refused (the failure report, the earlier
// wallpaper kept, nothing left behind), within the run's memory.
TEST_P(Photographs, AreDrawnAsAViewerShowsThemOrRefused)
{
    const auto& [c, loosened] = GetParam();
    TestBoard board;
    const std::string earlier = "the earlier wallpaper";
    board.write("root/.local/share/backgrounds/Tovik_Desktop_6.jpg", earlier);
    c.photo(board.path("usr/local/tovik-wallpaper/original/wallpaper_input.jpg"));
    if (!c.environment.empty())
        board.write("env", "PATH=/usr/bin:/bin\nHOME=/root\n" + c.environment);
    if (loosened)
        loosenTheLibrary(board);
    BoardRun run = board.run();
    if (memoryMeasured) {
        EXPECT_LE(run.peakKiB, memoryBoundKiB);
    }
    EXPECT_EQ(listFolder(run.tmp), std::vector<std::string>{});
    if (!c.refusal.empty()) {
        expectFailureAfterReport(run.standardError, c.refusal, c.function, c.file);
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(readBytes(run.root / TestBoard::wallpaper) == earlier) << "the earlier wallpaper was replaced";
        EXPECT_EQ(listFolder(run.root / ".local/share/backgrounds"),
                  (std::vector<std::string>{".keep", "Tovik_Desktop_6.jpg"}));
        return;
    }
    EXPECT_EQ(run.standardError, sampleReport(sampleBootLine));
    ASSERT_EQ(run.status, 0);
    const fs::path wallpaper = run.root / TestBoard::wallpaper;
    EXPECT_EQ(readBytes(wallpaper).substr(0, 3), "\xFF\xD8\xFF"); // a JPEG
    EXPECT_EQ(jpegFrame(readBytes(wallpaper)), std::pair(8, 3));  // 8 bits, three channels

    // Nothing of the photograph's metadata: only the JPEG's own header and
    // the program's record of what drew it.
    for (const std::string& segment : metadataSegments(readBytes(wallpaper)))
        EXPECT_TRUE(segment == "APP0 JFIF" || segment == "APP15 tovik-wallpaper-record") << segment;
    const Pixels pixels = readPixels(wallpaper);
    ASSERT_EQ(std::pair(pixels.width, pixels.height), std::pair(c.width, c.height));
    for (const Probe& probe : c.look) {
        const auto [x, y] = where(probe.place, pixels.width, pixels.height);
        SCOPED_TRACE("at " + std::to_string(x) + "," + std::to_string(y));
        EXPECT_LT(distance(pixels.at(x, y), probe.colour), 24);
    }
    expectColumn(pixels);
}

// Every photograph as the service runs; the refusals also with the
// environment trying to loosen the library.
std::vector<std::tuple<PhotoCase, bool>> photographRuns()
{
    std::vector<std::tuple<PhotoCase, bool>> runs;
    for (const PhotoCase& c : photoCases()) {
        runs.emplace_back(c, false);
        if (!c.refusal.empty())
            runs.emplace_back(c, true);
    }
    return runs;
}

// A colour profile: one that is sRGB in what it does (Little CMS's own, or one
// whose tone curves are tables, as cameras and editors write theirs) leaves
// the picture exactly as the same photograph without it; any other is
// applied as Little CMS's own tool applies it, within a step or two of its
// colours.
struct ProfileCase {
    std::string name;
    friend void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.name; }
    std::string profile;
    std::string colourspace = "sRGB";
    bool isSRGB = false;
};

std::string profileFile(const std::string& name) { return readBytes("/usr/share/color/icc/ghostscript/" + name); }

class ColourProfiles : public testing::TestWithParam<ProfileCase> {};

TEST_P(ColourProfiles, AreAppliedAsLittleCMSAppliesThem)
{
    const ProfileCase& c = GetParam();
    const std::string photo = plainPhoto({.colourspace = c.colourspace, .colourProfile = c.profile});
    TestBoard board;
    writeBytes(board.path("usr/local/tovik-wallpaper/original/wallpaper_input.jpg"), photo);
    BoardRun run = board.run();
    EXPECT_EQ(run.standardError, sampleReport(sampleBootLine));
    ASSERT_EQ(run.status, 0);
    const Pixels wallpaper = readPixels(run.root / TestBoard::wallpaper);
    if (c.isSRGB) {
        TestBoard untagged;
        writeBytes(untagged.path("usr/local/tovik-wallpaper/original/wallpaper_input.jpg"),
                   plainPhoto({.colourspace = c.colourspace}));
        EXPECT_TRUE(wallpaper.rgb == readPixels(untagged.run().root / TestBoard::wallpaper).rgb);
        return;
    }
    TempDir scratch;
    writeBytes(scratch / "photo.jpg", photo);
    ASSERT_EQ(std::system(("jpgicc -q100 " + (scratch / "photo.jpg").string() + " " +
                           (scratch / "converted.jpg").string() + " >/dev/null 2>&1")
                              .c_str()),
              0);
    const Pixels converted = readPixels(scratch / "converted.jpg");
    ASSERT_EQ(std::pair(converted.width, converted.height), std::pair(wallpaper.width, wallpaper.height));
    for (Place place : {Place::Background, Place::TopLeftMarker, Place::TopRightMarker}) {
        const auto [x, y] = where(place, wallpaper.width, wallpaper.height);
        SCOPED_TRACE("at " + std::to_string(x) + "," + std::to_string(y));
        for (size_t channel = 0; channel < 3; ++channel)
            EXPECT_LE(std::abs(wallpaper.at(x, y)[channel] - converted.at(x, y)[channel]), 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Profiles, ColourProfiles,
                         testing::Values(ProfileCase{"LittleCMSsRGB", sRGBProfile(false), "sRGB", true},
                                         ProfileCase{"TabulatedSRGB", sRGBProfile(true), "sRGB", true},
                                         ProfileCase{"DisplayP3", displayP3Profile()},
                                         ProfileCase{"WideGamutCamera", swappedPrimariesProfile()},
                                         ProfileCase{"Grey", profileFile("default_gray.icc"), "Gray"},
                                         ProfileCase{"WarmGrey", warmGreyProfile(), "Gray"},
                                         ProfileCase{"PressCmyk", profileFile("default_cmyk.icc"), "CMYK"}),
                         [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(Photos, Photographs, testing::ValuesIn(photographRuns()), [](const auto& info) {
    return std::get<0>(info.param).name + (std::get<1>(info.param) ? "Loosened" : "");
});

} // namespace
