// The facts report, end to end: the five facts on standard error byte for
// byte, whatever the fact files hold and whatever arguments the program is
// given. Line four is tests/board/boot_medium_test.cpp's; the files' failures
// tests/board/text_files_test.cpp's.
#include "simulated_board.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using namespace tovik::test;

namespace {

const std::string emmcLine = "ОС загружена с eMMC (HS200 | 200 MHz)";

TEST(Report, SampleBoardGivesFiveLinesAndStampsTheWallpaper)
{
    TestBoard board;
    BoardRun run = board.run();
    EXPECT_EQ(run.standardError, sampleReport(emmcLine));
    EXPECT_EQ(run.standardOutput, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(std::filesystem::is_regular_file(run.root / TestBoard::wallpaper));
}

// Whatever the board's font caches: a font folder whose cache is missing or
// stale, and no cache folder fontconfig may write (the system's read-only,
// no home folder), make fontconfig complain on standard error; the report
// holds the program's words alone.
TEST(Report, HoldsTheProgramsWordsAloneWhateverTheFontCaches)
{
    TestBoard board;
    board.write("usr/local/share/fonts/uncached/face.ttf",
                readBytes("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"));
    board.write("env", "PATH=/usr/bin:/bin\n");
    BoardRun run = board.run();
    EXPECT_EQ(run.standardError, sampleReport(emmcLine));
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(std::filesystem::is_regular_file(run.root / TestBoard::wallpaper));
}

TEST(Report, ArgumentsAreIgnored)
{
    TestBoard board;
    BoardRun run = board.run({"--help", "-o", "/tmp/x", ""});
    EXPECT_EQ(run.standardError, sampleReport(emmcLine));
    EXPECT_EQ(run.status, 0);
}

TEST(Report, FactValuesAreReportedByteForByte)
{
    TestBoard board;
    board.write("usr/local/tovik-os-version", "1.4.2");                       // no final line feed
    board.write("proc/device-tree/tovik-freq", std::string("2.0\0GHz\0", 8)); // zero bytes inside
    board.write("etc/tovik-control/tovik-pinout", "");                        // empty
    BoardRun run = board.run();
    EXPECT_EQ(run.standardError,
              "1.4.2\n" + std::string("2.0\0GHz\0\n", 9) + "\n" + emmcLine + "\n" + kernelReleaseField() + "\n");
    EXPECT_EQ(run.status, 0);
}

} // namespace
