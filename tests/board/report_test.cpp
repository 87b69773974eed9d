// The facts report and the failure report, end to end: the real program on
// simulated boards, with the real findmnt reading the board's mount table.
#include "simulated_board.hpp"

#include <gtest/gtest.h>

#include <regex>

using namespace tovik::test;

namespace {

const std::string emmcLine = "ОС загружена с eMMC (HS200 | 200 MHz)";
const std::string emmcLabel = "ОС загружена с eMMC";
const std::string sdLabel = "ОС загружена с SD-карты";
const std::string unknownLine = "ОС загружена с неизвестного носителя";

std::string mountinfoWithRoot(const std::string& source)
{
    return "22 1 179:1 / / rw,relatime shared:1 - ext4 " + source +
        " rw\n"
        "24 22 0:21 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw\n";
}

std::string iosReport(const std::string& clock, const std::string& timing)
{
    return "clock:\t\t" + clock + "\nactual clock:\t" + clock +
        "\nvdd:\t\t21 (3.3 ~ 3.4 V)\nbus mode:\t2 (push-pull)\n"
        "chip select:\t0 (don't care)\npower mode:\t2 (on)\nbus width:\t2 (4 bits)\ntiming spec:\t" +
        timing + "\nsignal voltage:\t0 (3.30 V)\ndriver type:\t0 (driver type B)\n";
}

// The failure report: the exact first line, an empty line, then a trace
// naming the operation that failed and its place in the source.
void expectFailureReport(const std::string& standardError, const std::string& text, const std::string& function,
                         const std::string& file)
{
    tovik::test::expectFailureReport(standardError, "", text, "tovik::" + function, "src/" + file);
}

TEST(Report, SampleBoardGivesFiveLinesAndStampsTheWallpaper)
{
    TestBoard board;
    BoardRun run = board.run();
    EXPECT_EQ(run.standardError, sampleReport(emmcLine));
    EXPECT_EQ(run.standardOutput, "");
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

struct MediumCase {
    const char* name;
    friend void PrintTo(const MediumCase& c, std::ostream* os) { *os << c.name; }
    std::string rootSource;
    std::string mmcDevice; // whose ios report the board has, if any
    std::string ios;
    std::string expected;
};

class Medium : public testing::TestWithParam<MediumCase> {};

TEST_P(Medium, ReportLineFour)
{
    const MediumCase& c = GetParam();
    TestBoard board;
    board.remove("sys/kernel/debug/mmc1");
    board.write("proc/self/mountinfo", mountinfoWithRoot(c.rootSource));
    if (!c.mmcDevice.empty())
        board.write("sys/kernel/debug/" + c.mmcDevice + "/ios", c.ios);
    BoardRun run = board.run();
    EXPECT_EQ(run.standardError, sampleReport(c.expected));
    EXPECT_EQ(run.status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, Medium,
    testing::Values(
        MediumCase{"SDCard", "/dev/mmcblk0p1", "mmc0", iosReport("50000000 Hz", "2 (sd high-speed)"),
                   sdLabel + " (high-speed | 50 MHz)"},
        MediumCase{"EMMC", "/dev/mmcblk1p1", "mmc1", iosReport("52000000 Hz", "1 (mmc high-speed)"),
                   emmcLabel + " (high-speed | 52 MHz)"},
        // The report of the other host does not count.
        MediumCase{"SDCardWithOnlyTheEMMCReport", "/dev/mmcblk0p1", "mmc1", iosReport("50000000 Hz", "9 (mmc HS200)"),
                   sdLabel},
        MediumCase{"NoReport", "/dev/mmcblk1p1", "", "", emmcLabel},
        MediumCase{"EmptyReport", "/dev/mmcblk1p1", "mmc1", "", emmcLabel},
        MediumCase{"ReportWithoutClock", "/dev/mmcblk1p1", "mmc1", "timing spec:\t9 (mmc HS200)\n", emmcLabel},
        MediumCase{"ClockWithoutSpaceAfterColon", "/dev/mmcblk1p1", "mmc1",
                   "clock:200000000 Hz\ntiming spec:\t9 (mmc HS200)\n", emmcLabel},
        MediumCase{"LaterEmptyTimingWins", "/dev/mmcblk1p1", "mmc1",
                   iosReport("200000000 Hz", "9 (mmc HS200)") + "timing spec:\tnone\n", emmcLabel},
        MediumCase{"IndentedLinesCount", "/dev/mmcblk1p1", "mmc1",
                   "  clock:\t400000 Hz\r\n\ttiming spec: 0 (legacy)  \n", emmcLabel + " (legacy | 0 MHz)"},
        MediumCase{"OtherPartition", "/dev/mmcblk0p2", "mmc0", iosReport("50000000 Hz", "2 (sd high-speed)"),
                   unknownLine},
        MediumCase{"WholeDevice", "/dev/mmcblk1", "mmc1", iosReport("200000000 Hz", "9 (mmc HS200)"), unknownLine},
        MediumCase{"USBDisk", "/dev/sda1", "", "", unknownLine}),
    [](const testing::TestParamInfo<MediumCase>& info) { return info.param.name; });

TEST(Report, UnreadableMMCReportGivesTheBareLabel)
{
    TestBoard board;
    board.remove("sys/kernel/debug/mmc1/ios");
    std::filesystem::create_directories(board.path("sys/kernel/debug/mmc1/ios"));
    BoardRun run = board.run();
    EXPECT_EQ(run.standardError, sampleReport(emmcLabel));
    EXPECT_EQ(run.status, 0);
}

struct FindmntCase {
    const char* name;
    friend void PrintTo(const FindmntCase& c, std::ostream* os) { *os << c.name; }
    std::string script;
    std::string expected;
};

class FindmntStandIn : public testing::TestWithParam<FindmntCase> {};

TEST_P(FindmntStandIn, DecidesTheMedium)
{
    TestBoard board;
    board.standInFindmnt(GetParam().script);
    BoardRun run = board.run();
    EXPECT_EQ(run.standardError, sampleReport(GetParam().expected));
    EXPECT_EQ(run.status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, FindmntStandIn,
    testing::Values(FindmntCase{"GetsItsArguments", "[ \"$*\" = '-no SOURCE /' ] && echo /dev/mmcblk1p1", emmcLine},
                    FindmntCase{"SurroundingWhiteSpaceIsTrimmed", "printf '\\t /dev/mmcblk1p1 \\n\\n'", emmcLine},
                    FindmntCase{"FailsAfterPrinting", "echo /dev/mmcblk1p1; exit 1", unknownLine},
                    FindmntCase{"DiesBySignal", "echo /dev/mmcblk1p1; kill -9 $$", unknownLine},
                    FindmntCase{"SeveralLines", "echo /dev/mmcblk1p1; echo /dev/mmcblk0p1", unknownLine},
                    FindmntCase{"LotsOfOutput", "head -c 8000000 /dev/zero | tr '\\0' x; echo", unknownLine},
                    // Its standard error is dropped, and a lot of it must not stall it.
                    FindmntCase{"LotsOnStandardError", "head -c 8000000 /dev/zero >&2; echo /dev/mmcblk1p1", emmcLine},
                    FindmntCase{"ReadsNothing", "cat; echo /dev/mmcblk1p1", emmcLine}),
    [](const testing::TestParamInfo<FindmntCase>& info) { return info.param.name; });

struct SearchCase {
    const char* name;
    friend void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }
    std::string environment; // the program's whole environment
    bool standIn;            // a findmnt at /usr/local/bin that says the SD card
    std::string expected;
};

class PathSearch : public testing::TestWithParam<SearchCase> {};

TEST_P(PathSearch, FindsFindmnt)
{
    const SearchCase& c = GetParam();
    TestBoard board;
    board.write("env", c.environment);
    if (c.standIn)
        board.standInFindmnt("echo /dev/mmcblk0p1");
    BoardRun run = board.run();
    EXPECT_EQ(run.standardError, sampleReport(c.expected));
    EXPECT_EQ(run.status, 0);
}

// The program runs with / as its current directory.
INSTANTIATE_TEST_SUITE_P(
    Boards, PathSearch,
    testing::Values(SearchCase{"NoPath", "HOME=/root\n", false, unknownLine},
                    SearchCase{"EmptyPath", "PATH=\n", false, unknownLine},
                    SearchCase{"FirstMatchWins", "PATH=/usr/local/bin:/usr/bin\n", true, sdLabel},
                    SearchCase{"RelativeMatchIsRefused", "PATH=usr/local/bin:/usr/bin\n", true, unknownLine},
                    SearchCase{"CurrentDirectoryMatchIsRefused", "PATH=:/usr/bin\n", false, emmcLine},
                    SearchCase{"RelativeEntryWithoutMatchIsPassed", "PATH=usr/local/bin:/usr/bin\n", false, emmcLine},
                    SearchCase{"DirectoryWithoutFindmnt", "PATH=/nonexistent:/etc\n", false, unknownLine}),
    [](const testing::TestParamInfo<SearchCase>& info) { return info.param.name; });

TEST(Report, NonExecutableFindmntIsPassedOver)
{
    TestBoard board;
    board.write("usr/local/bin/findmnt", "#!/bin/sh\necho /dev/mmcblk0p1\n", 0644);
    BoardRun run = board.run();
    EXPECT_EQ(run.standardError, sampleReport(emmcLine));
    EXPECT_EQ(run.status, 0);
}

struct FactFailure {
    const char* name;
    friend void PrintTo(const FactFailure& c, std::ostream* os) { *os << c.name; }
    std::string file; // board-relative
    bool asDirectory; // else missing
    std::string text; // the failure report's text
};

class FactFailures : public testing::TestWithParam<FactFailure> {};

TEST_P(FactFailures, EndTheRunBeforeAnyReportLine)
{
    const FactFailure& c = GetParam();
    TestBoard board;
    const std::string earlier = "an earlier wallpaper";
    board.write("root/.local/share/backgrounds/Tovik_Desktop_6.jpg", earlier);
    board.remove(c.file);
    if (c.asDirectory)
        std::filesystem::create_directories(board.path(c.file));
    BoardRun run = board.run();
    expectFailureReport(run.standardError, c.text, "readWholeFile", "read_file.cpp");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(readBytes(run.root / TestBoard::wallpaper), earlier);
    EXPECT_EQ(listFolder(run.root / ".local/share/backgrounds"),
              (std::vector<std::string>{".keep", "Tovik_Desktop_6.jpg"}));
}

INSTANTIATE_TEST_SUITE_P(Boards, FactFailures,
                         testing::Values(FactFailure{"VersionMissing", "usr/local/tovik-os-version", false,
                                                     "open /usr/local/tovik-os-version: no such file or directory"},
                                         FactFailure{"FreqMissing", "proc/device-tree/tovik-freq", false,
                                                     "open /proc/device-tree/tovik-freq: no such file or directory"},
                                         FactFailure{"PinoutMissing", "etc/tovik-control/tovik-pinout", false,
                                                     "open /etc/tovik-control/tovik-pinout: no such file or directory"},
                                         FactFailure{"VersionIsADirectory", "usr/local/tovik-os-version", true,
                                                     "read /usr/local/tovik-os-version: is a directory"},
                                         FactFailure{"PinoutIsADirectory", "etc/tovik-control/tovik-pinout", true,
                                                     "read /etc/tovik-control/tovik-pinout: is a directory"}),
                         [](const testing::TestParamInfo<FactFailure>& info) { return info.param.name; });

} // namespace
