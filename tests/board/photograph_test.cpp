// The photograph, end to end: every raster photograph within the limits is
// drawn, whatever its format or name; anything else is refused before or by
// the image library, whatever the environment says, the earlier wallpaper
// staying and nothing left behind. The wallpaper keeps the photograph's
// colour profile and nothing else of its metadata.
#include "sample_picture.hpp"
#include "temp_dir.hpp"
#include "with_image_library.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <stdexcept>
#include <tuple>

using namespace tovik::test;
namespace fs = std::filesystem;

namespace {

const std::string photoPath = "/usr/local/tovik-wallpaper/original/wallpaper_input.jpg";

// The run ends with the failure report, the earlier wallpaper stays as it
// was, and nothing is left in the backgrounds folder or in /tmp.
void expectPhotoRefused(const TestBoard& board, const std::string& earlier, const std::string& text,
                        const std::string& function, const std::string& file)
{
    BoardRun run = board.run();
    expectFailureAfterReport(run.standardError, text, function, file);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(readBytes(run.root / TestBoard::wallpaper), earlier);
    EXPECT_EQ(listFolder(run.root / ".local/share/backgrounds"),
              (std::vector<std::string>{".keep", "Tovik_Desktop_6.jpg"}));
    EXPECT_EQ(listFolder(run.tmp), std::vector<std::string>{});
}

// A JPEG of a few hundred bytes whose header declares `width` x `height`:
// the size a decoder allocates for before it finds the data missing.
std::string forgedJPEG(unsigned width, unsigned height)
{
    TempDir scratch;
    writePhoto(scratch / "small.jpg", 16, 16);
    std::string jpeg = readBytes(scratch / "small.jpg");
    for (size_t at = 2; at + 9 < jpeg.size();) {
        auto marker = static_cast<unsigned char>(jpeg[at + 1]);
        size_t length = static_cast<unsigned char>(jpeg[at + 2]) * 256u + static_cast<unsigned char>(jpeg[at + 3]);
        if (marker == 0xC0 || marker == 0xC2) { // start of frame: precision, height, width
            jpeg[at + 5] = static_cast<char>(height >> 8);
            jpeg[at + 6] = static_cast<char>(height & 255);
            jpeg[at + 7] = static_cast<char>(width >> 8);
            jpeg[at + 8] = static_cast<char>(width & 255);
            return jpeg;
        }
        at += 2 + length;
    }
    throw std::runtime_error("no frame header in the small JPEG");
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

// A JPEG segment of `marker` holding `payload`, and a JPEG that carries the
// given segments right after its start-of-image marker.
std::string jpegSegment(unsigned char marker, const std::string& payload)
{
    size_t length = payload.size() + 2;
    return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8),
                       static_cast<char>(length & 255)} +
        payload;
}

// A small plain JPEG, to carry segments.
std::string plainJpeg()
{
    TempDir scratch;
    writePhoto(scratch / "plain.jpg", 640, 360);
    return readBytes(scratch / "plain.jpg");
}

std::string withSegments(const std::string& jpeg, const std::string& segments)
{
    return jpeg.substr(0, 2) + segments + jpeg.substr(2);
}

// An ICC profile of `size` bytes split into APP2 segments, as cameras and
// editors store it.
std::string iccSegments(const std::string& profile)
{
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

std::string patterned(size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + seed) >> 3);
    return bytes;
}

// A photograph in one format or another: drawn (exit 0, a JPEG of the
// photograph's size, exactly the reference drawing of that photograph) or,
// when `refusal` is set, refused with that report whether or not the
// environment tries to loosen the library; nothing is drawn then, the
// earlier wallpaper stays, and nothing is left in /tmp. What the library
// would wait on or read without end is refused before it opens it; the rest
// it refuses itself. The photograph keeps the board's name,
// wallpaper_input.jpg, whatever its format.
struct PhotoCase {
    const char* name;
    friend void PrintTo(const PhotoCase& c, std::ostream* os) { *os << c.name; }
    std::function<void(const fs::path&)> photo;
    std::string refusal; // of the failure report, library source lines as <line>
    std::string function = "tovik::ImageLibrary::readPhotograph"; // where the refusal arose
    std::string file = "src/image_library.cpp";
};

std::function<void(const fs::path&)> gradient(size_t width, size_t height, const std::string& format, bool cmyk = false)
{
    return [=](const fs::path& path) { writePhoto(path, width, height, format, cmyk); };
}

std::function<void(const fs::path&)> bytes(std::function<std::string()> make)
{
    return [=](const fs::path& path) { writeBytes(path, make()); };
}

std::string refused(const std::string& format)
{
    return "ERROR_POLICY: attempt to perform an operation not allowed by the security policy `" + format +
        "' @ error/module.c/OpenModule/<line>";
}

std::string unreadable()
{
    return "ERROR_CORRUPT_IMAGE: insufficient image data in file `" + photoPath + "' @ error/jpeg.c/" +
        byImageMagick("ReadJPEGImage_", "ReadOneJPEGImage") + "/<line>";
}

// ImageMagick 7 also names the sizes.
std::string tooWide(const std::string& size)
{
    return "ERROR_IMAGE: width or height exceeds limit `" + photoPath + "'" +
        byImageMagick("", " (" + size + ") > (8192x8192)") + " @ error/cache.c/OpenPixelCache/<line>";
}

const PhotoCase photoCases[] = {
    {"Missing", [](const fs::path& path) { fs::remove(path); },
     // ImageMagick 7 quotes the name with plain apostrophes.
     "ERROR_BLOB: unable to open image " + byImageMagick("`", "'") + photoPath +
         "': No such file or directory @ error/blob.c/OpenBlob/<line>"},
    {"NotAnImage", bytes([] { return std::string("this is not an image\n"); }), unreadable()},
    {"Empty", bytes([] { return std::string(); }), unreadable()},
    {"Directory",
     [](const fs::path& path) {
         fs::remove(path);
         fs::create_directories(path);
     },
     unreadable()},
    {"FifoWithoutWriter",
     [](const fs::path& path) {
         fs::remove(path);
         ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
     },
     "read " + photoPath + ": not a regular file", "tovik::openRegularFile", "src/read_file.cpp"},
    {"LinkToDevZero",
     [](const fs::path& path) {
         fs::remove(path);
         fs::create_symlink("/dev/zero", path);
     },
     "read " + photoPath + ": not a regular file", "tovik::openRegularFile", "src/read_file.cpp"},
    {"SparseGibibyte",
     [](const fs::path& path) {
         writeBytes(path, "");
         fs::resize_file(path, 1ull << 30);
     },
     "read " + photoPath + ": file too large", "tovik::examinePhotograph", "src/photograph.cpp"},
    {"Jpeg", gradient(1920, 1080, "JPEG"), ""},
    {"ProgressiveJpeg", gradient(1920, 1080, "PJPEG"), ""},
    {"Png", gradient(1920, 1080, "PNG"), ""},
    {"Gif", gradient(1920, 1080, "GIF"), ""},
    {"WebP", gradient(1920, 1080, "WEBP"), ""},
    {"Bmp", gradient(1920, 1080, "BMP"), ""},
    {"Tiff", gradient(1920, 1080, "TIFF"), ""},
    {"UltraHDJpeg", gradient(3840, 2160, "JPEG"), ""},
    {"UltraHDProgressiveJpeg", gradient(3840, 2160, "PJPEG"), ""},
    // The largest accepted, in the format that takes the most memory.
    {"Dci4KProgressiveCmykJpeg", gradient(4096, 2160, "PJPEG", true), ""},
    {"SvgDrawingALocalFile", bytes([] {
         return std::string(
             R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )"
             R"(width="64" height="64"><image xlink:href="/etc/hostname" width="64" height="64"/></svg>)");
     }),
     refused("SVG")},
    {"PostScript", bytes([] { return std::string("%!PS-Adobe-3.0\n(/etc/hostname) (r) file showpage\n"); }),
     refused("PS")},
    {"Pdf", bytes([] { return std::string("%PDF-1.4\n"); }), refused("PDF")},
    {"Declares100Megapixels", bytes([] { return forgedJPEG(10000, 10000); }), tooWide("10000x10000")},
    {"Declares64MegapixelsWithinEachSide", bytes([] { return forgedJPEG(8000, 8000); }),
     "ERROR_CACHE: cache resources exhausted `" + photoPath + "' @ error/cache.c/OpenPixelCache/<line>"},
    // Comments (which the library cannot skip) of 2 MiB, in 33 segments.
    {"JpegWithTwoMegabytesOfComments", bytes([] {
         std::string comments;
         for (int i = 0; i < 32; ++i)
             comments += jpegSegment(0xFE, std::string(65533 - 2, 'c'));
         comments += jpegSegment(0xFE, std::string(2 * 1024 * 1024 - 32 * (65533 - 2), 'c'));
         return withSegments(plainJpeg(), comments);
     }),
     "read " + photoPath + ": 2097152 bytes of comments, more than a photograph carries"},
    // A 12-megapixel camera photograph: past what the run may take.
    {"TwelveMegapixelJpeg", gradient(4032, 3024, "JPEG"),
     "ERROR_CACHE: cache resources exhausted `" + photoPath + "' @ error/cache.c/OpenPixelCache/<line>"},
};

class PhotoFormat : public testing::TestWithParam<std::tuple<PhotoCase, bool>> {};

TEST_P(PhotoFormat, IsDrawnOrRefused)
{
    const auto& [c, loosened] = GetParam();
    TestBoard board;
    const std::string earlier = "the earlier wallpaper";
    board.write("root/.local/share/backgrounds/Tovik_Desktop_6.jpg", earlier);
    const fs::path photo = board.path("usr/local/tovik-wallpaper/original/wallpaper_input.jpg");
    c.photo(photo);
    if (loosened)
        loosenTheLibrary(board);
    if (!c.refusal.empty()) {
        expectPhotoRefused(board, earlier, c.refusal, c.function, c.file);
        return;
    }
    TempDir scratch;
    fs::copy_file(photo, scratch / "photo");
    BoardRun run = board.run();
    EXPECT_EQ(run.standardError, sampleReport(sampleBootLine));
    ASSERT_EQ(run.status, 0);
    Lines lines = sampleLines();
    renderReference(scratch / "photo", &lines, scratch / "reference.jpg");
    Pixels wallpaper = readPixels(run.root / TestBoard::wallpaper);
    Pixels reference = readPixels(scratch / "reference.jpg");
    EXPECT_EQ(readBytes(run.root / TestBoard::wallpaper).substr(0, 3), "\xFF\xD8\xFF"); // a JPEG
    EXPECT_EQ(std::pair(wallpaper.width, wallpaper.height), std::pair(reference.width, reference.height));
    EXPECT_TRUE(wallpaper.rgb == reference.rgb) << "differs from the reference drawing";
    EXPECT_EQ(listFolder(run.tmp), std::vector<std::string>{});
}

// Ordinary photographs once, as the service runs; refusals also with the
// environment trying to loosen the library.
std::vector<std::tuple<PhotoCase, bool>> photoFormatRuns()
{
    std::vector<std::tuple<PhotoCase, bool>> runs;
    for (const PhotoCase& c : photoCases) {
        runs.emplace_back(c, false);
        if (!c.refusal.empty())
            runs.emplace_back(c, true);
    }
    return runs;
}

INSTANTIATE_TEST_SUITE_P(Photos, PhotoFormat, testing::ValuesIn(photoFormatRuns()), [](const auto& info) {
    return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "Loosened" : "");
});

// The wallpaper keeps the photograph's colour profile, where it is one a
// camera or an editor would give, and nothing else of its metadata: no EXIF,
// XMP or comment, and no profile of tens of megabytes copied to the flash at
// every change.
TEST(Photograph, WallpaperKeepsOnlyAnOrdinaryColourProfile)
{
    TempDir scratch;
    writePhoto(scratch / "plain.jpg", 1920, 1080);
    const std::string plain = readBytes(scratch / "plain.jpg");
    const std::string cameraProfile = patterned(3144, 1);
    const std::string exif = jpegSegment(0xE1, std::string("Exif\0\0", 6) + patterned(30000, 2));
    const std::string xmp = jpegSegment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) + patterned(60000, 3));
    const std::string comment = jpegSegment(0xFE, "taken at dusk");

    struct Row {
        const char* name;
        std::string photo;
        Metadata kept;
    } rows[] = {
        {"CameraPhotograph", withSegments(plain, exif + iccSegments(cameraProfile) + xmp + comment),
         Metadata{{{"icc", cameraProfile}}, ""}},
        // Past the largest a wallpaper keeps (4 MiB). What the library holds
        // of one up to the photograph's size limit is measured by
        // bench/peak-memory: the sanitizers' allocator takes minutes over it.
        {"HugeProfile", withSegments(plain, iccSegments(patterned(6 << 20, 4)) + comment), Metadata{}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestBoard board;
        board.write("usr/local/tovik-wallpaper/original/wallpaper_input.jpg", row.photo);
        BoardRun run = board.run();
        EXPECT_EQ(run.standardError, sampleReport(sampleBootLine));
        ASSERT_EQ(run.status, 0);
        EXPECT_EQ(readMetadata(run.root / TestBoard::wallpaper), row.kept);
        Lines lines = sampleLines();
        renderReference(scratch / "plain.jpg", &lines, scratch / "reference.jpg");
        EXPECT_TRUE(readPixels(run.root / TestBoard::wallpaper).rgb == readPixels(scratch / "reference.jpg").rgb);
    }
}

} // namespace
