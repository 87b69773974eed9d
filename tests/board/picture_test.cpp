// The picture, end to end: the wallpaper is the photograph with the six
// lines drawn exactly as the reference drawing draws them (font, size,
// place, colours), every value reaching the library as it is and none
// changing another line, with the font the installed type map names.
// Which photographs are drawn is tests/board/photograph_test.cpp's.
#include "sample_picture.hpp"
#include "temp_dir.hpp"
#include "with_image_library.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tovik::test;

namespace {

// Where the text may be: x from 1470, the six lines' bands from the top of
// line 1 to the descenders of line 6, widened to whole JPEG blocks.
bool inTextColumn(size_t x, size_t y) { return x >= 1456 && y >= 176 && y < 352; }

int distance(std::array<uint8_t, 3> a, std::array<uint8_t, 3> b)
{
    return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
}

TEST(Picture, WallpaperIsThePhotoWithTheSixLinesDrawn)
{
    TestBoard board;
    BoardRun run = board.run();
    ASSERT_EQ(run.status, 0);
    TempDir scratch;
    Lines lines = sampleLines();
    renderReference(TOVIK_SAMPLE_PHOTO, &lines, scratch / "reference.jpg");
    renderReference(TOVIK_SAMPLE_PHOTO, nullptr, scratch / "plain.jpg");

    Pixels wallpaper = readPixels(run.root / TestBoard::wallpaper);
    Pixels reference = readPixels(scratch / "reference.jpg");
    Pixels plain = readPixels(scratch / "plain.jpg");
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

    TempDir scratch;
    Lines lines = sampleLines();
    lines[1] = c.drawnAsLine2;
    renderReference(TOVIK_SAMPLE_PHOTO, &lines, scratch / "reference.jpg");
    EXPECT_TRUE(readPixels(run.root / TestBoard::wallpaper).rgb == readPixels(scratch / "reference.jpg").rgb);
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
TEST(Picture, AHostileValueLeavesTheOtherLinesAlone)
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

// ImageMagick's own command line, given the same six lines and the font the
// installed type map names, draws the wallpaper the installed program draws.
TEST(Picture, WallpaperIsTheCommandLineDrawing)
{
    TestBoard board;
    board.write("usr/local/bin/tovik-wallpaper", readBytes(TOVIK_BINARY), 0755);
    board.write("usr/local/share/tovik-wallpaper/ImageMagick/type.xml", readBytes(TOVIK_TYPE_MAP));
    BoardRun run = board.run({}, {"BOARD_PROGRAM=/usr/local/bin/tovik-wallpaper"});
    ASSERT_EQ(run.status, 0);
    TempDir scratch;
    renderWithCommandLine(TOVIK_SAMPLE_PHOTO, sampleLines(), TOVIK_BOLD_FONT, scratch / "command-line.jpg");
    Pixels wallpaper = readPixels(run.root / TestBoard::wallpaper);
    Pixels drawn = readPixels(scratch / "command-line.jpg");
    ASSERT_EQ(std::pair(wallpaper.width, wallpaper.height), std::pair(drawn.width, drawn.height));
    EXPECT_TRUE(wallpaper.rgb == drawn.rgb) << "differs from the command line's drawing";
}

// Installed, the program finds the type map installed beside it whatever its
// environment: run by hand, without the library's configuration variable or
// with another folder on it, it draws with the map's Liberation Sans Bold.
TEST(Picture, InstalledProgramDrawsWithItsOwnTypeMap)
{
    TempDir scratch;
    Lines lines = sampleLines();
    renderReference(TOVIK_SAMPLE_PHOTO, &lines, scratch / "reference.jpg", TOVIK_BOLD_FONT);
    Pixels reference = readPixels(scratch / "reference.jpg");

    for (std::string variable : {"", "MAGICK_CONFIGURE_PATH=/etc/other-magick\n"}) {
        SCOPED_TRACE(variable);
        TestBoard board;
        // The layout an install under /usr/local makes.
        board.write("usr/local/bin/tovik-wallpaper", readBytes(TOVIK_BINARY), 0755);
        board.write("usr/local/share/tovik-wallpaper/ImageMagick/type.xml", readBytes(TOVIK_TYPE_MAP));
        board.write("etc/other-magick/colors.xml", "<colormap/>\n");
        board.write("env", "PATH=/usr/local/bin:/usr/bin:/bin\n" + variable);
        BoardRun run = board.run({}, {"BOARD_PROGRAM=/usr/local/bin/tovik-wallpaper"});
        EXPECT_EQ(run.standardError, sampleReport(sampleBootLine));
        ASSERT_EQ(run.status, 0);
        EXPECT_TRUE(readPixels(run.root / TestBoard::wallpaper).rgb == reference.rgb);
    }
}

} // namespace
