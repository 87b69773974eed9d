// The stamped wallpaper, pixel by pixel, and the photograph's failures.
#include "image.hpp"
#include "simulated_board.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <regex>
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
void expectOverlayFailure(const std::string& standardError, const std::string& text)
{
    std::string report = sampleReport(bootLine) + "panic: " + text + "\n\n";
    ASSERT_EQ(standardError.substr(0, report.size()), report);
    std::regex trace("at [^\n]*tovik::stampWallpaper\\([^\n]*\\)\n\tsrc/overlay\\.cpp:[0-9]+\n");
    EXPECT_TRUE(std::regex_match(standardError.substr(report.size()), trace)) << standardError;
}

struct PhotoCase {
    const char* name;
    friend void PrintTo(const PhotoCase& c, std::ostream* os) { *os << c.name; }
    int kind; // 0 missing, 1 not an image, 2 empty, 3 a directory
    std::string text;
};

// The image library ends its descriptions with its own source position
// ("@ error/blob.c/OpenBlob/3014"), whose line number moves with any update
// of the library: keep its file and function, and that a number is there.
std::string anyLibraryLine(const std::string& standardError)
{
    static const std::regex position("( @ error/[^/\n]+/[^/\n]+/)[0-9]+\n");
    return std::regex_replace(standardError, position, "$1<line>\n", std::regex_constants::format_first_only);
}

class BadPhoto : public testing::TestWithParam<PhotoCase> {};

TEST_P(BadPhoto, EndsTheRunAndKeepsTheEarlierWallpaper)
{
    const PhotoCase& c = GetParam();
    TestBoard board;
    const std::string photo = "usr/local/tovik-wallpaper/original/wallpaper_input.jpg";
    const std::string earlier = readBytes(TOVIK_SAMPLE_PHOTO);
    board.write("root/.local/share/backgrounds/Tovik_Desktop_6.jpg", earlier);
    board.remove(photo);
    if (c.kind == 1)
        board.write(photo, "this is not an image\n");
    if (c.kind == 2)
        board.write(photo, "");
    if (c.kind == 3)
        fs::create_directories(board.path(photo));
    BoardRun run = board.run();
    expectOverlayFailure(anyLibraryLine(run.standardError), c.text);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(readBytes(run.root / TestBoard::wallpaper), earlier);
    EXPECT_EQ(listFolder(run.root / ".local/share/backgrounds"),
              (std::vector<std::string>{".keep", "Tovik_Desktop_6.jpg"}));
}

const std::string photoPath = "/usr/local/tovik-wallpaper/original/wallpaper_input.jpg";

INSTANTIATE_TEST_SUITE_P(Photos, BadPhoto,
                         testing::Values(PhotoCase{"Missing", 0,
                                                   "ERROR_BLOB: unable to open image `" + photoPath +
                                                       "': No such file or directory @ error/blob.c/OpenBlob/<line>"},
                                         PhotoCase{"NotAnImage", 1,
                                                   "ERROR_CORRUPT_IMAGE: insufficient image data in file `" +
                                                       photoPath + "' @ error/jpeg.c/ReadJPEGImage_/<line>"},
                                         PhotoCase{"Empty", 2,
                                                   "ERROR_CORRUPT_IMAGE: insufficient image data in file `" +
                                                       photoPath + "' @ error/jpeg.c/ReadJPEGImage_/<line>"},
                                         PhotoCase{"Directory", 3,
                                                   "ERROR_CORRUPT_IMAGE: insufficient image data in file `" +
                                                       photoPath + "' @ error/jpeg.c/ReadJPEGImage_/<line>"}),
                         [](const testing::TestParamInfo<PhotoCase>& info) { return info.param.name; });

TEST(Overlay, MissingBackgroundsFolderIsNotAFailure)
{
    TestBoard board;
    board.remove("root/.local");
    BoardRun run = board.run();
    EXPECT_EQ(run.standardError, sampleReport(bootLine));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(listFolder(run.root), std::vector<std::string>{});
}

TEST(Overlay, OutputPathThatIsAFolderIsLeftAlone)
{
    TestBoard board;
    fs::create_directories(board.path("root/.local/share/backgrounds/Tovik_Desktop_6.jpg/inside"));
    BoardRun run = board.run();
    EXPECT_EQ(run.standardError, sampleReport(bootLine));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(listFolder(run.root / ".local/share/backgrounds"),
              (std::vector<std::string>{".keep", "Tovik_Desktop_6.jpg"}));
    EXPECT_EQ(listFolder(run.root / TestBoard::wallpaper), std::vector<std::string>{"inside"});
}

TEST(Overlay, FullDiskKeepsTheEarlierWallpaper)
{
    TestBoard board;
    const std::string earlier(200000, 'e'); // leaves too little room on a 256 KiB disk
    board.write("root/.local/share/backgrounds/Tovik_Desktop_6.jpg", earlier);
    BoardRun run = board.run({}, {"BOARD_BACKGROUNDS_SIZE=256k"});
    EXPECT_EQ(run.standardError, sampleReport(bootLine));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(readBytes(run.root / TestBoard::wallpaper), earlier);
    EXPECT_EQ(listFolder(run.root / ".local/share/backgrounds"),
              (std::vector<std::string>{".keep", "Tovik_Desktop_6.jpg"}));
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
}

INSTANTIATE_TEST_SUITE_P(Kills, KilledWhileReplacing,
                         testing::Values(
                             // The report takes ten writes; the image follows in many more.
                             KillCase{"MidImage", "write:signal=KILL:when=20", false},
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

const std::vector<std::string> start = {"MagickWandGenesis", "NewMagickWand", "NewDrawingWand", "NewPixelWand",
                                        "MagickReadImage"};
const std::vector<std::string> drawing = {
    "PixelSetColor",  "DrawSetFont",      "DrawSetFontSize", "DrawSetFillColor", "DrawSetTextAntialias",
    "DrawAnnotation", "DrawAnnotation",   "DrawAnnotation",  "DrawAnnotation",   "DrawAnnotation",
    "PixelSetColor",  "DrawSetFillColor", "DrawAnnotation",  "MagickDrawImage"};
const std::vector<std::string> failure = {"MagickGetException", "MagickClearException"};
const std::vector<std::string> writing = {"MagickSetImageFormat", "MagickWriteImageFile"};
const std::vector<std::string> shutdown = {"DestroyPixelWand", "DestroyDrawingWand", "DestroyMagickWand",
                                           "MagickWandTerminus"};

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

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
    if (c.breakage == "font") {
        expectOverlayFailure(anyLibraryLine(run.standardError),
                             "ERROR_DRAW: non-conforming drawing primitive definition `text' @ "
                             "error/draw.c/RenderMVGContent/<line>");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, LibraryLifecycle,
    testing::Values(LifecycleCase{"NormalEnd", "", 0, concat({start, drawing, writing, shutdown})},
                    LifecycleCase{"PhotoUnreadable", "photo", 2, concat({start, failure, shutdown})},
                    LifecycleCase{"DrawingFails", "font", 2, concat({start, drawing, failure, shutdown})},
                    LifecycleCase{"FactMissing", "version", 2, {}}),
    [](const testing::TestParamInfo<LifecycleCase>& info) { return info.param.name; });

} // namespace
