// The stamped wallpaper, pixel by pixel, and the photograph's failures.
#include "image.hpp"
#include "simulated_board.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <functional>
#include <stdexcept>
#include <tuple>
#include <cstdlib>
#include <sstream>

using namespace tovik::test;
namespace fs = std::filesystem;

namespace {

class ImageLibrary : public testing::Environment {
public:
    void SetUp() override { startImageLibrary(); }
    void TearDown() override { stopImageLibrary(); }
};

const testing::Environment* const imageLibrary = testing::AddGlobalTestEnvironment(new ImageLibrary);

const std::string bootLine = "ОС загружена с eMMC (HS200 | 200 MHz)";

Lines sampleLines()
{
    std::string release = kernelReleaseField();
    release.resize(release.find('\0'));
    return {"Версия ядра: " + release,
            "Версия прошивки: 1.4.2\n",
            "Максимальная частота процессора: 1.8 GHz",
            "Вариант распиновки: TVK-40 rev B\n",
            bootLine,
            "Аппаратное ускорение: включено"};
}

struct ScratchDir {
    fs::path path;
    ScratchDir()
    {
        std::string pattern = (fs::temp_directory_path() / "tovik-image.XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~ScratchDir() { fs::remove_all(path); }
};

// Where the text may be: x from 1470, the six lines' bands from the top of
// line 1 to the descenders of line 6, widened to whole JPEG blocks.
bool inTextColumn(size_t x, size_t y) { return x >= 1456 && y >= 176 && y < 352; }

int distance(std::array<uint8_t, 3> a, std::array<uint8_t, 3> b)
{
    return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
}

TEST(Overlay, WallpaperIsThePhotoWithTheSixLinesDrawn)
{
    TestBoard board;
    BoardRun run = board.run();
    ASSERT_EQ(run.status, 0);
    ScratchDir scratch;
    Lines lines = sampleLines();
    renderReference(TOVIK_SAMPLE_PHOTO, &lines, scratch.path / "reference.jpg");
    renderReference(TOVIK_SAMPLE_PHOTO, nullptr, scratch.path / "plain.jpg");

    Pixels wallpaper = readPixels(run.root / TestBoard::wallpaper);
    Pixels reference = readPixels(scratch.path / "reference.jpg");
    Pixels plain = readPixels(scratch.path / "plain.jpg");
    ASSERT_EQ(wallpaper.width, 1920u);
    ASSERT_EQ(wallpaper.height, 1080u);
    EXPECT_TRUE(wallpaper.rgb == reference.rgb) << "differs from the reference drawing";

    // Independently of the reference: outside the text column the photo is
    // only re-encoded; inside, each line's band holds its colour.
    size_t changedOutside = 0;
    for (size_t y = 0; y < wallpaper.height; ++y)
        for (size_t x = 0; x < wallpaper.width; ++x)
            if (!inTextColumn(x, y) && wallpaper.at(x, y) != plain.at(x, y))
                ++changedOutside;
    EXPECT_EQ(changedOutside, 0u);

    const std::array<uint8_t, 3> lilac = {0xCB, 0xC4, 0xE3}, green = {0x55, 0xC0, 0x1A};
    for (int line = 0; line < 6; ++line) {
        // Glyph cores of a line with its baseline at y lie within y-12..y.
        size_t baseline = 200 + 26 * line, lilacPixels = 0, greenPixels = 0, firstX = wallpaper.width;
        for (size_t y = baseline - 12; y <= baseline; ++y)
            for (size_t x = 1440; x < 1920; ++x) {
                bool isLilac = distance(wallpaper.at(x, y), lilac) < 40;
                bool isGreen = distance(wallpaper.at(x, y), green) < 40;
                lilacPixels += isLilac;
                greenPixels += isGreen;
                if (isLilac || isGreen)
                    firstX = std::min(firstX, x);
            }
        SCOPED_TRACE("line " + std::to_string(line + 1));
        if (line < 5) {
            EXPECT_GT(lilacPixels, 100u);
            EXPECT_EQ(greenPixels, 0u);
        } else {
            EXPECT_GT(greenPixels, 100u);
            EXPECT_EQ(lilacPixels, 0u);
        }
        EXPECT_GE(firstX, 1470u);
        EXPECT_LE(firstX, 1474u);
    }
}

// ImageMagick's own command line, given the same six lines and the font the
// installed type map names, draws the wallpaper the installed program draws.
TEST(Overlay, WallpaperIsTheCommandLineDrawing)
{
    TestBoard board;
    board.write("usr/local/bin/tovik-wallpaper", readBytes(TOVIK_BINARY), 0755);
    board.write("usr/local/share/tovik-wallpaper/ImageMagick/type.xml", readBytes(TOVIK_TYPE_MAP));
    BoardRun run = board.run({}, {"BOARD_PROGRAM=/usr/local/bin/tovik-wallpaper"});
    ASSERT_EQ(run.status, 0);
    ScratchDir scratch;
    renderWithCommandLine(TOVIK_SAMPLE_PHOTO, sampleLines(), TOVIK_BOLD_FONT, scratch.path / "command-line.jpg");
    Pixels wallpaper = readPixels(run.root / TestBoard::wallpaper);
    Pixels drawn = readPixels(scratch.path / "command-line.jpg");
    ASSERT_EQ(std::pair(wallpaper.width, wallpaper.height), std::pair(drawn.width, drawn.height));
    EXPECT_TRUE(wallpaper.rgb == drawn.rgb) << "differs from the command line's drawing";
}

struct ValueCase {
    const char* name;
    friend void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }
    std::string version;      // the version file's bytes
    std::string drawnAsLine2; // what the library must receive for line 2
};

class DrawnValues : public testing::TestWithParam<ValueCase> {};

TEST_P(DrawnValues, ReachTheLibraryAsTheyAre)
{
    const ValueCase& c = GetParam();
    TestBoard board;
    board.write("usr/local/tovik-os-version", c.version);
    BoardRun run = board.run();
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.standardError.substr(0, c.version.size() + 1), c.version + "\n");

    ScratchDir scratch;
    Lines lines = sampleLines();
    lines[1] = c.drawnAsLine2;
    renderReference(TOVIK_SAMPLE_PHOTO, &lines, scratch.path / "reference.jpg");
    EXPECT_TRUE(readPixels(run.root / TestBoard::wallpaper).rgb == readPixels(scratch.path / "reference.jpg").rgb);
}

INSTANTIATE_TEST_SUITE_P(
    Values, DrawnValues,
    testing::Values(ValueCase{"EndsAtAZeroByte", std::string("1.4\0hidden", 10), "Версия прошивки: 1.4"},
                    ValueCase{"QuotesBackslashesAndPercent", "it's \"1.4\" \\' \\n 100% %w %[fx:1] %%",
                              "Версия прошивки: it's \"1.4\" \\' \\n 100% %w %[fx:1] %%"},
                    ValueCase{"LineFeedInside", "1.4\nrev 2", "Версия прошивки: 1.4\nrev 2"}),
    [](const testing::TestParamInfo<ValueCase>& info) { return info.param.name; });

// Quoting inside the library's drawing commands must not let one value
// change another line: everything but line 2's band is as in the sample.
TEST(Overlay, AHostileValueLeavesTheOtherLinesAlone)
{
    TestBoard sample;
    BoardRun plainRun = sample.run();
    TestBoard board;
    board.write("usr/local/tovik-os-version", "x' fill 'red' text 0,0 'y\\' font-size 90 \"");
    BoardRun run = board.run();
    ASSERT_EQ(run.status, 0);
    Pixels expected = readPixels(plainRun.root / TestBoard::wallpaper);
    Pixels actual = readPixels(run.root / TestBoard::wallpaper);
    size_t changedOutsideLine2 = 0;
    for (size_t y = 0; y < actual.height; ++y)
        for (size_t x = 0; x < actual.width; ++x)
            if ((y < 208 || y >= 240) && actual.at(x, y) != expected.at(x, y))
                ++changedOutsideLine2;
    EXPECT_EQ(changedOutsideLine2, 0u);
}

// The whole report, then the failure report with a trace into the overlay.
void expectOverlayFailure(const std::string& standardError, const std::string& text,
                          const std::string& function = "tovik::stampWallpaper",
                          const std::string& file = "src/overlay.cpp")
{
    expectFailureReport(standardError, sampleReport(bootLine), text, function, file);
}

// The run ends with the failure report, the earlier wallpaper stays as it
// was, and nothing is left in the backgrounds folder or in /tmp.
void expectPhotoRefused(const TestBoard& board, const std::string& earlier, const std::string& text)
{
    BoardRun run = board.run();
    expectOverlayFailure(run.standardError, text, "tovik::{anonymous}::readPhotograph");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(readBytes(run.root / TestBoard::wallpaper), earlier);
    EXPECT_EQ(listFolder(run.root / ".local/share/backgrounds"),
              (std::vector<std::string>{".keep", "Tovik_Desktop_6.jpg"}));
    EXPECT_EQ(listFolder(run.tmp), std::vector<std::string>{});
}

const std::string photoPath = "/usr/local/tovik-wallpaper/original/wallpaper_input.jpg";

struct SpecialPhotoCase {
    const char* name;
    friend void PrintTo(const SpecialPhotoCase& c, std::ostream* os) { *os << c.name; }
    std::function<void(const fs::path&)> make;
    std::string reason;
    std::string function;
    std::string file;
};

class SpecialPhoto : public testing::TestWithParam<SpecialPhotoCase> {};

// What the library would wait on, or read without end, never reaches it.
TEST_P(SpecialPhoto, IsRefusedBeforeTheLibraryOpensIt)
{
    TestBoard board;
    const std::string earlier = "the earlier wallpaper";
    board.write("root/.local/share/backgrounds/Tovik_Desktop_6.jpg", earlier);
    fs::path photo = board.path("usr/local/tovik-wallpaper/original/wallpaper_input.jpg");
    fs::remove(photo);
    GetParam().make(photo);
    BoardRun run = board.run();
    expectOverlayFailure(run.standardError, "read " + photoPath + ": " + GetParam().reason, GetParam().function,
                         GetParam().file);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(readBytes(run.root / TestBoard::wallpaper), earlier);
}

INSTANTIATE_TEST_SUITE_P(
    Photos, SpecialPhoto,
    testing::Values(SpecialPhotoCase{"FifoWithoutWriter", [](const fs::path& p) { ::mkfifo(p.c_str(), 0644); },
                                     "not a regular file", "tovik::openRegularFile", "src/read_file.cpp"},
                    SpecialPhotoCase{"LinkToDevZero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
                                     "not a regular file", "tovik::openRegularFile", "src/read_file.cpp"},
                    SpecialPhotoCase{"SparseGibibyte",
                                     [](const fs::path& p) {
                                         writeBytes(p, "");
                                         fs::resize_file(p, 1ull << 30);
                                     },
                                     "file too large", "tovik::examinePhotograph", "src/photograph.cpp"}),
    [](const auto& info) { return std::string(info.param.name); });

// A JPEG of a few hundred bytes whose header declares `width` x `height`:
// the size a decoder allocates for before it finds the data missing.
std::string forgedJPEG(unsigned width, unsigned height)
{
    ScratchDir scratch;
    writePhoto(scratch.path / "small.jpg", 16, 16);
    std::string jpeg = readBytes(scratch.path / "small.jpg");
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

// A photograph in one format or another: drawn (exit 0, a JPEG of the
// photograph's size, exactly the reference drawing of that photograph) or,
// when `refusal` is set, refused by the library with that report whether or
// not the environment tries to loosen it; nothing is drawn then, the earlier
// wallpaper stays, and nothing is left in /tmp. The photograph keeps the
// board's name, wallpaper_input.jpg, whatever its format.
struct PhotoCase {
    const char* name;
    friend void PrintTo(const PhotoCase& c, std::ostream* os) { *os << c.name; }
    std::function<void(const fs::path&)> photo;
    std::string refusal; // of the failure report, library source lines as <line>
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
        expectPhotoRefused(board, earlier, c.refusal);
        return;
    }
    ScratchDir scratch;
    fs::copy_file(photo, scratch.path / "photo");
    BoardRun run = board.run();
    EXPECT_EQ(run.standardError, sampleReport(bootLine));
    ASSERT_EQ(run.status, 0);
    Lines lines = sampleLines();
    renderReference(scratch.path / "photo", &lines, scratch.path / "reference.jpg");
    Pixels wallpaper = readPixels(run.root / TestBoard::wallpaper);
    Pixels reference = readPixels(scratch.path / "reference.jpg");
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

// A JPEG segment of `marker` holding `payload`, and a JPEG that carries the
// given segments right after its start-of-image marker.
std::string jpegSegment(unsigned char marker, const std::string& payload)
{
    size_t length = payload.size() + 2;
    return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8),
                       static_cast<char>(length & 255)} +
        payload;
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

// The wallpaper keeps the photograph's colour profile, where it is one a
// camera or an editor would give, and nothing else of its metadata: no EXIF,
// XMP or comment, and no profile of tens of megabytes copied to the flash at
// every change.
TEST(Overlay, WallpaperKeepsOnlyAnOrdinaryColourProfile)
{
    ScratchDir scratch;
    writePhoto(scratch.path / "plain.jpg", 1920, 1080);
    const std::string plain = readBytes(scratch.path / "plain.jpg");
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
        // 38 MiB of colour profile, just within the photograph's size limit.
        {"HugeProfile", withSegments(plain, iccSegments(patterned(38 << 20, 4)) + comment), Metadata{}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestBoard board;
        board.write("usr/local/tovik-wallpaper/original/wallpaper_input.jpg", row.photo);
        BoardRun run = board.run();
        EXPECT_EQ(run.standardError, sampleReport(bootLine));
        ASSERT_EQ(run.status, 0);
        EXPECT_EQ(readMetadata(run.root / TestBoard::wallpaper), row.kept);
        Lines lines = sampleLines();
        renderReference(scratch.path / "plain.jpg", &lines, scratch.path / "reference.jpg");
        EXPECT_TRUE(readPixels(run.root / TestBoard::wallpaper).rgb == readPixels(scratch.path / "reference.jpg").rgb);
    }
}

// Installed, the program finds the type map installed beside it whatever its
// environment: run by hand, without the library's configuration variable or
// with another folder on it, it draws with the map's Liberation Sans Bold.
TEST(Overlay, InstalledProgramDrawsWithItsOwnTypeMap)
{
    ScratchDir scratch;
    Lines lines = sampleLines();
    renderReference(TOVIK_SAMPLE_PHOTO, &lines, scratch.path / "reference.jpg", TOVIK_BOLD_FONT);
    Pixels reference = readPixels(scratch.path / "reference.jpg");

    for (std::string variable : {"", "MAGICK_CONFIGURE_PATH=/etc/other-magick\n"}) {
        SCOPED_TRACE(variable);
        TestBoard board;
        // The layout an install under /usr/local makes.
        board.write("usr/local/bin/tovik-wallpaper", readBytes(TOVIK_BINARY), 0755);
        board.write("usr/local/share/tovik-wallpaper/ImageMagick/type.xml", readBytes(TOVIK_TYPE_MAP));
        board.write("etc/other-magick/colors.xml", "<colormap/>\n");
        board.write("env", "PATH=/usr/local/bin:/usr/bin:/bin\n" + variable);
        BoardRun run = board.run({}, {"BOARD_PROGRAM=/usr/local/bin/tovik-wallpaper"});
        EXPECT_EQ(run.standardError, sampleReport(bootLine));
        ASSERT_EQ(run.status, 0);
        EXPECT_TRUE(readPixels(run.root / TestBoard::wallpaper).rgb == reference.rgb);
    }
}

TEST(Overlay, MissingBackgroundsFolderIsNotAFailure)
{
    TestBoard board;
    board.remove("root/.local");
    BoardRun run = board.run();
    EXPECT_EQ(run.standardError, sampleReport(bootLine));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(listFolder(run.root), std::vector<std::string>{});
}

const std::string wallpaperPath = "/root/.local/share/backgrounds/Tovik_Desktop_6.jpg";

TEST(Overlay, OutputPathThatIsAFolderIsLeftAlone)
{
    TestBoard board;
    fs::create_directories(board.path("root/.local/share/backgrounds/Tovik_Desktop_6.jpg/inside"));
    BoardRun run = board.run();
    expectOverlayFailure(run.standardError, "rename " + wallpaperPath + ": is a directory", "tovik::replaceFile",
                         "src/wallpaper_file.cpp");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(listFolder(run.root / ".local/share/backgrounds"),
              (std::vector<std::string>{".keep", "Tovik_Desktop_6.jpg"}));
    EXPECT_EQ(listFolder(run.root / TestBoard::wallpaper), std::vector<std::string>{"inside"});
}

struct WriteLimitCase {
    const char* name;
    friend void PrintTo(const WriteLimitCase& c, std::ostream* os) { *os << c.name; }
    std::string knob;   // the runner's setting that limits the write
    std::string reason; // as the report gives it
};

class WriteLimit : public testing::TestWithParam<WriteLimitCase> {};

// A wallpaper that cannot be written whole is reported with the system's
// reason, and the earlier one stays as it was.
TEST_P(WriteLimit, IsReportedAndKeepsTheEarlierWallpaper)
{
    TestBoard board;
    const std::string earlier(200000, 'e'); // leaves too little room on a 256 KiB disk
    board.write("root/.local/share/backgrounds/Tovik_Desktop_6.jpg", earlier);
    BoardRun run = board.run({}, {GetParam().knob});
    expectOverlayFailure(run.standardError, "write " + wallpaperPath + ": " + GetParam().reason,
                         "tovik::{anonymous}::writeAll", "src/wallpaper_file.cpp");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(readBytes(run.root / TestBoard::wallpaper), earlier);
    EXPECT_EQ(listFolder(run.root / ".local/share/backgrounds"),
              (std::vector<std::string>{".keep", "Tovik_Desktop_6.jpg"}));
}

INSTANTIATE_TEST_SUITE_P(
    Writes, WriteLimit,
    testing::Values(WriteLimitCase{"FullDisk", "BOARD_BACKGROUNDS_SIZE=256k", "no space left on device"},
                    // ulimit -f: the kernel's SIGXFSZ would end the run unreported.
                    WriteLimitCase{"FileSizeLimit", "BOARD_WRAPPER=prlimit --fsize=100000 --", "file too large"}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs killed between linking their file and renaming it leave a hidden
// file behind; the next run removes those, and only those.
TEST(Overlay, LeftoversOfKilledRunsAreSwept)
{
    TestBoard board;
    const std::string folder = "root/.local/share/backgrounds/";
    for (const char* name : {".Tovik_Desktop_6.jpg.0123456789ab", ".Tovik_Desktop_6.jpg.ffffffffffff",
                             ".Tovik_Desktop_6.jpg.notours", ".Tovik_Desktop_6.jpg.0123456789abc", "other.jpg"})
        board.write(folder + name, "left");
    BoardRun run = board.run();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(listFolder(run.root / ".local/share/backgrounds"),
              (std::vector<std::string>{".Tovik_Desktop_6.jpg.0123456789abc", ".Tovik_Desktop_6.jpg.notours", ".keep",
                                        "Tovik_Desktop_6.jpg", "other.jpg"}));
}

// Another run in the middle of writing holds the folder: this one waits for
// it instead of sweeping its file away, then writes its own wallpaper.
TEST(Overlay, ARunGoingOnIsNotDisturbed)
{
    TestBoard board;
    board.write("usr/local/bin/other-run", R"(#!/bin/sh
cd /root/.local/share/backgrounds || exit 70
flock . sh -c 'echo other > .Tovik_Desktop_6.jpg.aaaaaaaaaaaa; sleep 1;
               mv .Tovik_Desktop_6.jpg.aaaaaaaaaaaa Tovik_Desktop_6.jpg && touch other-run-renamed' &
while [ ! -e .Tovik_Desktop_6.jpg.aaaaaaaaaaaa ]; do sleep 0.05; done
exec "$@"
)",
                0755);
    BoardRun run = board.run({}, {"BOARD_WRAPPER=/usr/local/bin/other-run"});
    EXPECT_EQ(run.standardError, sampleReport(bootLine));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(listFolder(run.root / ".local/share/backgrounds"),
              (std::vector<std::string>{".keep", "Tovik_Desktop_6.jpg", "other-run-renamed"}));
    EXPECT_EQ(readBytes(run.root / TestBoard::wallpaper).substr(0, 3), "\xFF\xD8\xFF"); // ours, written after
}

TEST(Overlay, WallpaperReplacesTheEarlierOneWithMode0644)
{
    TestBoard board;
    board.write("root/.local/share/backgrounds/Tovik_Desktop_6.jpg", "earlier", 0600);
    BoardRun run = board.run();
    EXPECT_EQ(run.status, 0);
    fs::path wallpaper = run.root / TestBoard::wallpaper;
    EXPECT_EQ(fs::status(wallpaper).permissions(), static_cast<fs::perms>(0644));
    EXPECT_EQ(readBytes(wallpaper).substr(0, 3), "\xFF\xD8\xFF"); // a JPEG
    EXPECT_EQ(listFolder(run.root / ".local/share/backgrounds"),
              (std::vector<std::string>{".keep", "Tovik_Desktop_6.jpg"}));
}

} // namespace

namespace {

struct KillCase {
    const char* name;
    friend void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }
    std::string injection; // strace's fault injection that kills the program
    bool replaced;         // whether the new wallpaper is in place afterwards
};

class KilledWhileReplacing : public testing::TestWithParam<KillCase> {};

// Whenever the program dies, the wallpaper is the earlier one or the whole
// new one, never a part.
TEST_P(KilledWhileReplacing, LeavesAWholeWallpaper)
{
    if (!straceCanTrace())
        GTEST_SKIP() << "strace cannot trace here";
    const KillCase& c = GetParam();
    TestBoard reference;
    const std::string complete = readBytes(reference.run().root / TestBoard::wallpaper);

    TestBoard board;
    const std::string earlier = readBytes(TOVIK_SAMPLE_PHOTO);
    board.write("root/.local/share/backgrounds/Tovik_Desktop_6.jpg", earlier);
    BoardRun run = board.run({}, {"BOARD_WRAPPER=strace -qq -o /dev/null -e inject=" + c.injection});
    EXPECT_EQ(run.status, 128 + SIGKILL);
    EXPECT_TRUE(readBytes(run.root / TestBoard::wallpaper) == (c.replaced ? complete : earlier));

    // The next boot finds the folder as the kill left it, and leaves it tidy.
    board.remove("root");
    fs::copy(run.root, board.path("root"), fs::copy_options::recursive);
    BoardRun next = board.run();
    EXPECT_EQ(next.status, 0);
    EXPECT_TRUE(readBytes(next.root / TestBoard::wallpaper) == complete);
    EXPECT_EQ(listFolder(next.root / ".local/share/backgrounds"),
              (std::vector<std::string>{".keep", "Tovik_Desktop_6.jpg"}));
}

INSTANTIATE_TEST_SUITE_P(Kills, KilledWhileReplacing,
                         testing::Values(
                             // The report takes ten writes; the image is the eleventh.
                             KillCase{"MidImage", "write:signal=KILL:when=11", false},
                             KillCase{"BeforeFlushToDisk", "fsync:signal=KILL:when=1", false},
                             KillCase{"BeforeLinking", "linkat:signal=KILL", false},
                             KillCase{"BeforeRename", "renameat:signal=KILL", false},
                             KillCase{"AfterRename", "fsync:signal=KILL:when=2", true}),
                         [](const testing::TestParamInfo<KillCase>& info) { return info.param.name; });

} // namespace

namespace {

struct LifecycleCase {
    const char* name;
    friend void PrintTo(const LifecycleCase& c, std::ostream* os) { *os << c.name; }
    std::string breakage; // "" for none, else what is broken on the board
    int status;
    std::vector<std::string> calls;
};

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

const std::vector<std::string> wands = {"MagickWandGenesis", "NewMagickWand", "NewDrawingWand", "NewPixelWand"};
// The photograph is read from the file the program opened and hashed; one
// it could not open goes to the library by path, for the library's report.
const std::vector<std::string> start = concat({wands, {"MagickReadImageFile"}});
const std::vector<std::string> startByPath = concat({wands, {"MagickReadImage"}});
const std::vector<std::string> drawing = {
    "PixelSetColor",  "DrawSetFont",      "DrawSetFontSize", "DrawSetFillColor", "DrawSetTextAntialias",
    "DrawAnnotation", "DrawAnnotation",   "DrawAnnotation",  "DrawAnnotation",   "DrawAnnotation",
    "PixelSetColor",  "DrawSetFillColor", "DrawAnnotation",  "MagickDrawImage"};
const std::vector<std::string> failure = {"MagickGetException", "MagickClearException"};
const std::vector<std::string> writing = {"MagickSetImageFormat", "MagickGetImageBlob"};
const std::vector<std::string> shutdown = {"DestroyPixelWand", "DestroyDrawingWand", "DestroyMagickWand",
                                           "MagickWandTerminus"};

class LibraryLifecycle : public testing::TestWithParam<LifecycleCase> {};

// The calls into the image library, in order, as a preloaded logger sees
// them: each wand is destroyed once and the library stopped last, on every
// way out.
TEST_P(LibraryLifecycle, EveryWayOutStopsTheLibraryOnce)
{
    const LifecycleCase& c = GetParam();
    TestBoard board;
    std::string environment = "PATH=/usr/bin\nLD_PRELOAD=" TOVIK_MAGICK_CALL_LOG "\n"
                              "TOVIK_CALL_LOG=/run/tovik-test/export/calls\n";
    if (c.breakage == "photo")
        board.remove("usr/local/tovik-wallpaper/original/wallpaper_input.jpg");
    if (c.breakage == "version")
        board.remove("usr/local/tovik-os-version");
    if (c.breakage == "font") {
        // A font that is no font makes the drawing itself fail.
        board.write("etc/tovik-test-magick/type.xml",
                    "<?xml version=\"1.0\"?>\n<typemap>\n  <type name=\"Arial-Bold\" family=\"Arial\" style=\"Normal\" "
                    "weight=\"700\" stretch=\"Normal\" glyphs=\"/etc/hostname\"/>\n</typemap>\n");
        environment += "MAGICK_CONFIGURE_PATH=/etc/tovik-test-magick\n";
    }
    if (c.breakage == "fatal")
        environment += "TOVIK_FATAL_AT=MagickDrawImage\n";
    board.write("env", environment);
    BoardRun run = board.run({}, {"BOARD_EXPORT=1", "BOARD_BIND=" TOVIK_MAGICK_CALL_LOG});
    EXPECT_EQ(run.status, c.status);
    fs::path log = run.root.parent_path() / "export/calls";
    std::vector<std::string> calls;
    if (fs::exists(log)) {
        std::istringstream lines(readBytes(log));
        for (std::string line; std::getline(lines, line);)
            calls.push_back(line);
    }
    EXPECT_EQ(calls, c.calls);
    if (c.breakage == "fatal") {
        // The library raises its fatal error inside the drawing: it is
        // stopped where it stands, the wallpaper is left alone.
        expectOverlayFailure(run.standardError, "EXCEPTION_FATAL_ERROR: time limit exceeded `Operation canceled'",
                             "tovik::{anonymous}::endRunOnFatalError", "src/magick_setup.cpp");
        EXPECT_EQ(listFolder(run.root / ".local/share/backgrounds"), std::vector<std::string>{".keep"});
    }
    if (c.breakage == "font") {
        // ImageMagick 7 reports the font itself.
        expectOverlayFailure(run.standardError,
                             byImageMagick("ERROR_DRAW: non-conforming drawing primitive definition `text' @ "
                                           "error/draw.c/RenderMVGContent/<line>",
                                           "ERROR_TYPE: unable to read font `/etc/hostname' @ "
                                           "error/annotate.c/RenderFreetype/<line>"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, LibraryLifecycle,
    testing::Values(LifecycleCase{"NormalEnd", "", 0, concat({start, drawing, writing, shutdown})},
                    LifecycleCase{"PhotoUnreadable", "photo", 2, concat({startByPath, failure, shutdown})},
                    LifecycleCase{"DrawingFails", "font", 2, concat({start, drawing, failure, shutdown})},
                    LifecycleCase{"FatalLibraryError", "fatal", 2, concat({start, drawing, {"MagickWandTerminus"}})},
                    LifecycleCase{"FactMissing", "version", 2, {}}),
    [](const testing::TestParamInfo<LifecycleCase>& info) { return info.param.name; });

} // namespace
