// The picture, end to end: the wallpaper is what ImageMagick's own command
// line draws with the same six lines, font, size, places and colours (a
// drawing made without the library calls the program makes), however the
// program is started and whether or not it finds its type map; what a
// person sees there is the photograph untouched outside the column and each
// line in its colour from x = 1470; and every value reaches the library as
// it is, none changing another line. How photographs of other kinds and
// sizes come out is tests/board/photograph_test.cpp's.
#include "sample_picture.hpp"
#include "temp_dir.hpp"
#include "with_image_library.hpp"

#include <gtest/gtest.h>

using namespace tovik::test;

namespace {

// Where the text may be: x from 1470, the six lines' bands from the top of
// line 1 to the descenders of line 6, widened to whole JPEG blocks.
bool inTextColumn(size_t x, size_t y) { return x >= 1456 && y >= 176 && y < 352; }

struct Start {
    const char* name;
    friend void PrintTo(const Start& s, std::ostream* os) { *os << s.name; }
    bool installed;          // under /usr/local with its type map beside it, else as built
    std::string environment; // more of the program's environment
};

class Picture : public testing::TestWithParam<Start> {};

// As built, the program has no type map and draws the face fontconfig
// matches for a bold Arial; installed, it finds the map beside itself
// whatever the library's configuration path says. Either way the face is
// Liberation Sans Bold, and the picture the same.
TEST_P(Picture, IsTheCommandLineDrawing)
{
    const Start& start = GetParam();
    TestBoard board;
    std::vector<std::string> knobs;
    if (start.installed) {
        // The layout an install under /usr/local makes.
        board.write("usr/local/bin/tovik-wallpaper", readBytes(TOVIK_BINARY), 0755);
        board.write("usr/local/" TOVIK_DRAWING_INSTALLED, readBytes(TOVIK_DRAWING_PART), 0644);
        board.write("usr/local/share/tovik-wallpaper/ImageMagick/type.xml", readBytes(TOVIK_TYPE_MAP));
        knobs.push_back("BOARD_PROGRAM=/usr/local/bin/tovik-wallpaper");
    }
    board.write("etc/other-magick/colors.xml", "<colormap/>\n");
    board.write("env", "PATH=/usr/local/bin:/usr/bin:/bin\nHOME=/root\n" + start.environment);
    BoardRun run = board.run({}, knobs);
    EXPECT_EQ(run.standardError, sampleReport(sampleBootLine));
    ASSERT_EQ(run.status, 0);
    TempDir scratch;
    const Lines lines = sampleLines();
    renderWithCommandLine(TOVIK_SAMPLE_PHOTO, &lines, scratch / "command-line.jpg");
    renderWithCommandLine(TOVIK_SAMPLE_PHOTO, nullptr, scratch / "plain.jpg");
    const Pixels wallpaper = readPixels(run.root / TestBoard::wallpaper);
    const Pixels drawn = readPixels(scratch / "command-line.jpg");
    const Pixels plain = readPixels(scratch / "plain.jpg");
    ASSERT_EQ(std::pair(wallpaper.width, wallpaper.height), std::pair(size_t{1920}, size_t{1080}));
    EXPECT_TRUE(wallpaper.rgb == drawn.rgb) << "differs from the command line's drawing";

    // Independently of any drawing: outside the text column the photo is
    // only re-encoded; inside, each line shows its colour from x = 1470.
    size_t changedOutside = 0;
    for (size_t y = 0; y < wallpaper.height; ++y)
        for (size_t x = 0; x < wallpaper.width; ++x)
            if (!inTextColumn(x, y) && wallpaper.at(x, y) != plain.at(x, y))
                ++changedOutside;
    EXPECT_EQ(changedOutside, 0u);
    expectColumn(wallpaper);
}

INSTANTIATE_TEST_SUITE_P(Starts, Picture,
                         testing::Values(Start{"AsBuilt", false, ""}, Start{"Installed", true, ""},
                                         Start{"InstalledWithAnotherConfigurationPath", true,
                                               "MAGICK_CONFIGURE_PATH=/etc/other-magick\n"}),
                         [](const testing::TestParamInfo<Start>& info) { return info.param.name; });

// A photograph of a higher quality than the wallpaper's own is written at
// its quality: the command line's drawing, encoded at 97.
TEST(Picture, KeepsTheQualityOfAFinerPhotograph)
{
    TestBoard board;
    TempDir scratch;
    const std::string photo = plainPhoto({.quality = 97});
    writeBytes(scratch / "photo.jpg", photo);
    board.write("usr/local/tovik-wallpaper/original/wallpaper_input.jpg", photo);
    BoardRun run = board.run();
    ASSERT_EQ(run.status, 0);
    const Lines lines = sampleLines();
    renderWithCommandLine(scratch / "photo.jpg", &lines, scratch / "command-line.jpg");
    EXPECT_TRUE(readPixels(run.root / TestBoard::wallpaper).rgb == readPixels(scratch / "command-line.jpg").rgb);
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
    renderWithCommandLine(TOVIK_SAMPLE_PHOTO, &lines, scratch / "command-line.jpg");
    EXPECT_TRUE(readPixels(run.root / TestBoard::wallpaper).rgb == readPixels(scratch / "command-line.jpg").rgb);
}

INSTANTIATE_TEST_SUITE_P(
    Values, DrawnValues,
    testing::Values(ValueCase{"EndsAtAZeroByte", std::string("1.4\0hidden", 10), "Версия прошивки: 1.4"},
                    ValueCase{"QuotesBackslashesAndPercent", "it's \"1.4\" \\' \\n 100% %w %[fx:1] %% &amp;",
                              "Версия прошивки: it's \"1.4\" \\' \\n 100% %w %[fx:1] %% &amp;"},
                    ValueCase{"LineFeedInside", "1.4\nrev 2", "Версия прошивки: 1.4\nrev 2"}),
    [](const testing::TestParamInfo<ValueCase>& info) { return info.param.name; });

// Quoting inside the library's drawing commands must not let one value
// change another line: everything but line 2's band is as in the sample.
TEST(DrawnValues, AHostileValueLeavesTheOtherLinesAlone)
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

} // namespace
