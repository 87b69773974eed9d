// The facts report and the failure report, end to end: the real program on
// simulated boards, with the real findmnt reading the board's mount table.
#include "simulated_board.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>

using namespace tovik::test;
namespace fs = std::filesystem;

namespace {

// The most a fact file or the MMC host's report may hold.
constexpr size_t cap = 64 * 1024;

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

// `text` followed by line feeds up to `size` bytes.
std::string filledTo(const std::string& text, size_t size) { return text + std::string(size - text.size(), '\n'); }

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
        // Blank lines fill the report to the size given.
        MediumCase{"ReportAtTheCap", "/dev/mmcblk1p1", "mmc1",
                   filledTo(iosReport("200000000 Hz", "9 (mmc HS200)"), cap), emmcLine},
        MediumCase{"ReportOneByteOverTheCap", "/dev/mmcblk1p1", "mmc1",
                   filledTo(iosReport("200000000 Hz", "9 (mmc HS200)"), cap + 1), emmcLabel},
        MediumCase{"OtherPartition", "/dev/mmcblk0p2", "mmc0", iosReport("50000000 Hz", "2 (sd high-speed)"),
                   unknownLine},
        MediumCase{"WholeDevice", "/dev/mmcblk1", "mmc1", iosReport("200000000 Hz", "9 (mmc HS200)"), unknownLine},
        MediumCase{"USBDisk", "/dev/sda1", "", "", unknownLine}),
    [](const testing::TestParamInfo<MediumCase>& info) { return info.param.name; });

struct UnreadableReport {
    const char* name;
    friend void PrintTo(const UnreadableReport& c, std::ostream* os) { *os << c.name; }
    void (*make)(const fs::path& report);
};

class UnreadableMMCReport : public testing::TestWithParam<UnreadableReport> {};

TEST_P(UnreadableMMCReport, GivesTheBareLabel)
{
    TestBoard board;
    board.remove("sys/kernel/debug/mmc1/ios");
    GetParam().make(board.path("sys/kernel/debug/mmc1/ios"));
    BoardRun run = board.run();
    EXPECT_EQ(run.standardError, sampleReport(emmcLabel));
    EXPECT_EQ(run.status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, UnreadableMMCReport,
    testing::Values(UnreadableReport{"Folder", [](const fs::path& report) { fs::create_directories(report); }},
                    // Nobody writes to it: opening it must not wait for a writer.
                    UnreadableReport{"FifoWithoutWriter",
                                     [](const fs::path& report) { ASSERT_EQ(::mkfifo(report.c_str(), 0644), 0); }},
                    UnreadableReport{"LinkToDevZero",
                                     [](const fs::path& report) { fs::create_symlink("/dev/zero", report); }}),
    [](const testing::TestParamInfo<UnreadableReport>& info) { return info.param.name; });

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
    testing::Values(
        FindmntCase{"GetsItsArguments", "[ \"$*\" = '-no SOURCE /' ] && echo /dev/mmcblk1p1", emmcLine},
        FindmntCase{"SurroundingWhiteSpaceIsTrimmed", "printf '\\t /dev/mmcblk1p1 \\n\\n'", emmcLine},
        FindmntCase{"FailsAfterPrinting", "echo /dev/mmcblk1p1; exit 1", unknownLine},
        FindmntCase{"DiesBySignal", "echo /dev/mmcblk1p1; kill -9 $$", unknownLine},
        FindmntCase{"SeveralLines", "echo /dev/mmcblk1p1; echo /dev/mmcblk0p1", unknownLine},
        // Killed at the output cap, its 8 MB never collected.
        FindmntCase{"LotsOfOutput", "head -c 8000000 /dev/zero | tr '\\0' x; echo", unknownLine},
        // The device fills 14 bytes; blanks, which are trimmed, the rest.
        FindmntCase{"OutputAtTheCap", "printf /dev/mmcblk1p1; head -c 65522 /dev/zero | tr '\\0' ' '", emmcLine},
        FindmntCase{"OutputOneByteOverTheCap", "printf /dev/mmcblk1p1; head -c 65523 /dev/zero | tr '\\0' ' '",
                    unknownLine},
        FindmntCase{"PrintsWithoutEnd", "yes /dev/mmcblk1p1", unknownLine},
        // Killed at the deadline.
        FindmntCase{"NeverExits", "sleep 1000", unknownLine},
        FindmntCase{"ClosesItsOutputAndKeepsRunning", "echo /dev/mmcblk1p1; exec >&-; sleep 1000", unknownLine},
        // It has exited and what it printed is whole; the child that holds
        // its output is not waited for past the grace.
        FindmntCase{"LeavesAChildHoldingItsOutput", "(sleep 1000) & echo /dev/mmcblk1p1", emmcLine},
        FindmntCase{"LeavesAChildHoldingItsOutputAndFails", "(sleep 1000) & echo /dev/mmcblk1p1; exit 1", unknownLine},
        // Its standard error is dropped, and a lot of it must not stall it.
        FindmntCase{"LotsOnStandardError", "head -c 8000000 /dev/zero >&2; echo /dev/mmcblk1p1", emmcLine},
        FindmntCase{"ReadsNothing", "cat; echo /dev/mmcblk1p1", emmcLine}),
    [](const testing::TestParamInfo<FindmntCase>& info) { return info.param.name; });

struct KillCase {
    const char* name;
    friend void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }
    std::string script; // after a child that would sleep for ever is started
    std::string expected;
};

class FindmntKilled : public testing::TestWithParam<KillCase> {};

TEST_P(FindmntKilled, TakesWhatItStartedAlong)
{
    TestBoard board;
    // Outside the board's folders, bound into the board at the same path.
    // The stand-in and its child hold it open for writing, so its end comes
    // when the last of them is gone.
    std::string alive = board.path("alive").string();
    ASSERT_EQ(::mkfifo(alive.c_str(), 0644), 0);
    int reader = ::open(alive.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    board.standInFindmnt("exec 3>" + alive + "\nsleep 1000 &\n" + GetParam().script);
    BoardRun run = board.run({}, {"BOARD_BIND=" + alive});
    EXPECT_EQ(run.standardError, sampleReport(GetParam().expected));
    EXPECT_EQ(run.status, 0);
    // SIGKILL takes effect at once; the bound only keeps a survivor from
    // holding the test for ever.
    pollfd end = {reader, POLLIN, 0};
    EXPECT_EQ(::poll(&end, 1, 60000), 1);
    char byte;
    EXPECT_EQ(::read(reader, &byte, 1), 0);
    ::close(reader);
}

INSTANTIATE_TEST_SUITE_P(Boards, FindmntKilled,
                         testing::Values(KillCase{"AtTheDeadline", "exec sleep 1000", unknownLine},
                                         KillCase{"AtTheOutputCap", "exec yes /dev/mmcblk1p1", unknownLine},
                                         KillCase{"PastTheGraceAfterItsExit", "echo /dev/mmcblk1p1", emmcLine}),
                         [](const testing::TestParamInfo<KillCase>& info) { return info.param.name; });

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
    std::string file;                       // board-relative
    void (*make)(const fs::path& file);     // lays out the file where there is none
    std::string text;                       // the failure report's text
    std::string function = "readWholeFile"; // where the failure arose
};

class FactFailures : public testing::TestWithParam<FactFailure> {};

TEST_P(FactFailures, EndTheRunBeforeAnyReportLine)
{
    const FactFailure& c = GetParam();
    TestBoard board;
    const std::string earlier = "an earlier wallpaper";
    board.write("root/.local/share/backgrounds/Tovik_Desktop_6.jpg", earlier);
    board.remove(c.file);
    c.make(board.path(c.file));
    BoardRun run = board.run();
    expectFailureReport(run.standardError, c.text, c.function, "read_file.cpp");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(readBytes(run.root / TestBoard::wallpaper), earlier);
    EXPECT_EQ(listFolder(run.root / ".local/share/backgrounds"),
              (std::vector<std::string>{".keep", "Tovik_Desktop_6.jpg"}));
}

void none(const fs::path&) {}
void folder(const fs::path& file) { fs::create_directories(file); }
// Nobody writes to it: opening it must not wait for a writer.
void fifo(const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); }
void linkToDevZero(const fs::path& file) { fs::create_symlink("/dev/zero", file); }
void oneByteOverTheCap(const fs::path& file) { writeBytes(file, std::string(cap + 1, 'x')); }
// A gigabyte of holes: only its size is large.
void sparseGigabyte(const fs::path& file)
{
    writeBytes(file, "1.4.2\n");
    fs::resize_file(file, 1ull << 30);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, FactFailures,
    testing::Values(FactFailure{"VersionMissing", "usr/local/tovik-os-version", none,
                                "open /usr/local/tovik-os-version: no such file or directory", "openRegularFile"},
                    FactFailure{"FreqMissing", "proc/device-tree/tovik-freq", none,
                                "open /proc/device-tree/tovik-freq: no such file or directory", "openRegularFile"},
                    FactFailure{"PinoutMissing", "etc/tovik-control/tovik-pinout", none,
                                "open /etc/tovik-control/tovik-pinout: no such file or directory", "openRegularFile"},
                    FactFailure{"VersionIsADirectory", "usr/local/tovik-os-version", folder,
                                "read /usr/local/tovik-os-version: is a directory", "openRegularFile"},
                    FactFailure{"PinoutIsADirectory", "etc/tovik-control/tovik-pinout", folder,
                                "read /etc/tovik-control/tovik-pinout: is a directory", "openRegularFile"},
                    FactFailure{"VersionIsAFifo", "usr/local/tovik-os-version", fifo,
                                "read /usr/local/tovik-os-version: not a regular file", "openRegularFile"},
                    FactFailure{"PinoutIsAFifo", "etc/tovik-control/tovik-pinout", fifo,
                                "read /etc/tovik-control/tovik-pinout: not a regular file", "openRegularFile"},
                    FactFailure{"VersionLinksToDevZero", "usr/local/tovik-os-version", linkToDevZero,
                                "read /usr/local/tovik-os-version: not a regular file", "openRegularFile"},
                    FactFailure{"FreqOneByteOverTheCap", "proc/device-tree/tovik-freq", oneByteOverTheCap,
                                "read /proc/device-tree/tovik-freq: file too large"},
                    FactFailure{"VersionIsASparseGigabyte", "usr/local/tovik-os-version", sparseGigabyte,
                                "read /usr/local/tovik-os-version: file too large"}),
    [](const testing::TestParamInfo<FactFailure>& info) { return info.param.name; });

TEST(Report, FactFileAtTheCapIsReportedWhole)
{
    TestBoard board;
    // Zero bytes fill it: the drawing ends at the first, the report shows all.
    const std::string version = "1.4.2\n" + std::string(cap - 6, '\0');
    board.write("usr/local/tovik-os-version", version);
    BoardRun run = board.run();
    const std::string sampleVersionLine = "1.4.2\n\n";
    EXPECT_EQ(run.standardError, version + "\n" + sampleReport(emmcLine).substr(sampleVersionLine.size()));
    EXPECT_EQ(run.status, 0);
}

} // namespace
