// Line four of the report, the boot medium, end to end: the medium that
// findmnt names with the MMC host's timing and clock beside it; findmnt
// found through PATH, judged by its exit and output, held to its deadline,
// output cap and grace, and nothing it started left running, however the
// program itself was started. How the MMC report and findmnt's answer are
// read, rule by rule, is tests/unit/mmc_report_test.cpp's.
#include "simulated_board.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <tuple>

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

// The real findmnt reads the board's mount table; the host whose report
// counts is the one that serves the root, and the line carries its timing
// and clock only when the report gives both.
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
    testing::Values(MediumCase{"SDCard", "/dev/mmcblk0p1", "mmc0", iosReport("50000000 Hz", "2 (sd high-speed)"),
                               sdLabel + " (high-speed | 50 MHz)"},
                    MediumCase{"EMMC", "/dev/mmcblk1p1", "mmc1", iosReport("52000000 Hz", "1 (mmc high-speed)"),
                               emmcLabel + " (high-speed | 52 MHz)"},
                    // The report of the other host does not count.
                    MediumCase{"SDCardWithOnlyTheEMMCReport", "/dev/mmcblk0p1", "mmc1",
                               iosReport("50000000 Hz", "9 (mmc HS200)"), sdLabel},
                    MediumCase{"NoReport", "/dev/mmcblk1p1", "", "", emmcLabel},
                    MediumCase{"EmptyReport", "/dev/mmcblk1p1", "mmc1", "", emmcLabel},
                    MediumCase{"ReportWithoutClock", "/dev/mmcblk1p1", "mmc1", "timing spec:\t9 (mmc HS200)\n",
                               emmcLabel},
                    MediumCase{"ReportWithoutTiming", "/dev/mmcblk1p1", "mmc1", "clock:\t\t200000000 Hz\n", emmcLabel},
                    // An unknown medium's host report is not read.
                    MediumCase{"OtherPartition", "/dev/mmcblk0p2", "mmc0",
                               iosReport("50000000 Hz", "2 (sd high-speed)"), unknownLine},
                    MediumCase{"USBDisk", "/dev/sda1", "", "", unknownLine}),
    [](const testing::TestParamInfo<MediumCase>& info) { return info.param.name; });

// A findmnt, and the report line 4 it must give.
struct FindmntCase {
    const char* name;
    friend void PrintTo(const FindmntCase& c, std::ostream* os) { *os << c.name; }
    const char* script;     // the stand-in's script; nullptr for the real findmnt
    std::string bootSource; // report line 4
};

const FindmntCase findmntCases[] = {
    {"RealFindmnt", nullptr, emmcLine},
    {"GetsItsArguments", "[ \"$*\" = '-no SOURCE /' ] && echo /dev/mmcblk1p1", emmcLine},
    {"PrintsTheSDRoot", "echo /dev/mmcblk0p1", sdLabel},
    // Its answer counts only when it exits with 0.
    {"Fails", "exit 1", unknownLine},
    {"FailsAfterPrinting", "echo /dev/mmcblk1p1; exit 1", unknownLine},
    // Killed only if the child's signal mask is empty, not the program's
    // inherited one.
    {"DiesBySignalAfterPrinting", "echo /dev/mmcblk1p1; kill -TERM $$; exit 0", unknownLine},
    // A grandchild dies of SIGPIPE only if the child got SIGPIPE at its default.
    {"FindsSIGPIPEAtItsDefault", "sh -c 'kill -PIPE $$'; [ $? = 141 ] && echo /dev/mmcblk1p1", emmcLine},
    // Its standard error is dropped, and a lot of it must not stall it.
    {"LotsOnStandardError", "head -c 8000000 /dev/zero >&2; echo /dev/mmcblk1p1", emmcLine},
    {"ReadsNothing", "cat; echo /dev/mmcblk1p1", emmcLine},
    // Killed at the deadline.
    {"NeverExits", "sleep 1000", unknownLine},
    {"ClosesItsOutputAndKeepsRunning", "echo /dev/mmcblk1p1; exec >&-; sleep 1000", unknownLine},
    // Killed at the output cap; the 8 MB are never collected.
    {"PrintsWithoutEnd", "yes /dev/mmcblk1p1", unknownLine},
    {"LotsOfOutput", "head -c 8000000 /dev/zero | tr '\\0' x; echo", unknownLine},
    // The device fills 14 bytes; blanks, which are trimmed, the rest.
    {"OutputAtTheCap", "printf /dev/mmcblk1p1; head -c 65522 /dev/zero | tr '\\0' ' '", emmcLine},
    {"OutputOneByteOverTheCap", "printf /dev/mmcblk1p1; head -c 65523 /dev/zero | tr '\\0' ' '", unknownLine},
    // It has exited and what it printed is whole; the child that holds its
    // output is not waited for past the grace.
    {"LeavesAChildHoldingItsOutput", "(sleep 1000) & echo /dev/mmcblk1p1", emmcLine},
    {"LeavesAChildHoldingItsOutputAndFails", "(sleep 1000) & echo /dev/mmcblk1p1; exit 1", unknownLine},
};

// How the program is started. Each changes how the child is seen to end.
struct Start {
    const char* name;
    friend void PrintTo(const Start& s, std::ostream* os) { *os << s.name; }
    std::vector<std::string> knobs;
    bool traced; // under strace, which user-mode emulation cannot run
};

const Start starts[] = {
    {"Ordinary", {}, false},
    // An inherited SIG_IGN for SIGCHLD makes the kernel reap the child itself
    // (its status lost); an inherited mask or ignored SIGPIPE would be handed
    // on to the child.
    {"SignalsIgnoredAndBlocked", {"BOARD_SIGNALS=ignored"}, false},
    // Where the kernel has no pidfd (before Linux 5.3, or under an emulator
    // that lacks pidfd_open), the exit is looked for in short ticks instead.
    {"WithoutPidfd", {injecting({"pidfd_open:error=ENOSYS"})}, true},
};

class Findmnt : public testing::TestWithParam<std::tuple<FindmntCase, Start>> {};

TEST_P(Findmnt, IsJudgedByItsExitWithinItsBoundsAndLeavesNothingRunning)
{
    const auto& [c, start] = GetParam();
    if (start.traced && !straceCanTrace())
        GTEST_SKIP() << "strace cannot trace here";
    TestBoard board;
    std::vector<std::string> knobs = start.knobs;
    int reader = -1;
    if (c.script) {
        // Outside the board's folders, bound into the board at the same
        // path. The stand-in and all it starts hold it open for writing, so
        // its end comes when the last of them is gone.
        std::string alive = board.path("alive").string();
        ASSERT_EQ(::mkfifo(alive.c_str(), 0644), 0);
        reader = ::open(alive.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        board.standInFindmnt("exec 3>" + alive + "\n" + c.script);
        knobs.push_back("BOARD_BIND=" + alive);
    }
    BoardRun run = board.run({}, knobs);
    EXPECT_EQ(run.standardError, sampleReport(c.bootSource));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(listFolder(run.root / ".local/share/backgrounds"),
              (std::vector<std::string>{".keep", "Tovik_Desktop_6.jpg"}));
    if (reader >= 0) {
        // SIGKILL takes effect at once; the bound only keeps a survivor
        // from holding the test for ever.
        pollfd end = {reader, POLLIN, 0};
        EXPECT_EQ(::poll(&end, 1, 60000), 1);
        char byte;
        EXPECT_EQ(::read(reader, &byte, 1), 0) << "something findmnt started is still running";
        ::close(reader);
    }
}

// Every findmnt as the program is ordinarily started; the other starts with
// the findmnts whose end they change how the program sees: a status, a
// signal, a deadline, a child left behind.
std::vector<std::tuple<FindmntCase, Start>> findmntRuns()
{
    const std::map<std::string, std::set<std::string>> alsoFor = {
        {"SignalsIgnoredAndBlocked",
         {"RealFindmnt", "Fails", "DiesBySignalAfterPrinting", "FindsSIGPIPEAtItsDefault", "NeverExits"}},
        {"WithoutPidfd",
         {"RealFindmnt", "Fails", "NeverExits", "ClosesItsOutputAndKeepsRunning", "LeavesAChildHoldingItsOutput",
          "LeavesAChildHoldingItsOutputAndFails"}},
    };
    std::vector<std::tuple<FindmntCase, Start>> runs;
    for (const Start& start : starts)
        for (const FindmntCase& c : findmntCases)
            if (!alsoFor.contains(start.name) || alsoFor.at(start.name).contains(c.name))
                runs.emplace_back(c, start);
    return runs;
}

INSTANTIATE_TEST_SUITE_P(Boards, Findmnt, testing::ValuesIn(findmntRuns()), [](const auto& info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
});

// Which findmnt runs: the first executable one through PATH, never one
// through a relative folder (the program runs as root, with / as its
// current directory).
enum class StandIn {
    None,
    SaysTheSDRoot, // an executable findmnt at /usr/local/bin
    NotExecutable, // a findmnt at /usr/local/bin without execute permission
};

struct SearchCase {
    const char* name;
    friend void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }
    std::string environment; // the program's whole environment
    StandIn standIn;
    std::string expected;
    bool inStandInsFolder = false; // the program started with /usr/local/bin as its current folder
};

class PathSearch : public testing::TestWithParam<SearchCase> {};

TEST_P(PathSearch, FindsFindmnt)
{
    const SearchCase& c = GetParam();
    TestBoard board;
    board.write("env", c.environment);
    if (c.standIn == StandIn::SaysTheSDRoot)
        board.standInFindmnt("echo /dev/mmcblk0p1");
    if (c.standIn == StandIn::NotExecutable)
        board.write("usr/local/bin/findmnt", "#!/bin/sh\necho /dev/mmcblk0p1\n", 0644);
    std::vector<std::string> knobs;
    if (c.inStandInsFolder) {
        board.write("usr/local/sbin/from-bin", "#!/bin/sh\ncd /usr/local/bin && exec \"$@\"\n", 0755);
        knobs.push_back("BOARD_WRAPPER=/usr/local/sbin/from-bin");
    }
    BoardRun run = board.run({}, knobs);
    EXPECT_EQ(run.standardError, sampleReport(c.expected));
    EXPECT_EQ(run.status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, PathSearch,
    testing::Values(
        SearchCase{"NoPath", "HOME=/root\n", StandIn::None, unknownLine},
        SearchCase{"EmptyPath", "PATH=\n", StandIn::None, unknownLine},
        SearchCase{"FirstMatchWins", "PATH=/usr/local/bin:/usr/bin\n", StandIn::SaysTheSDRoot, sdLabel},
        SearchCase{"NonExecutableMatchIsPassedOver", "PATH=/usr/local/bin:/usr/bin\n", StandIn::NotExecutable,
                   emmcLine},
        SearchCase{"RelativeMatchIsRefused", "PATH=usr/local/bin:/usr/bin\n", StandIn::SaysTheSDRoot, unknownLine},
        // The empty entry is the current folder, where the stand-in is.
        SearchCase{"CurrentDirectoryMatchIsRefused", "PATH=:/usr/bin\n", StandIn::SaysTheSDRoot, unknownLine, true},
        SearchCase{"RelativeEntryWithoutMatchIsPassed", "PATH=usr/local/bin:/usr/bin\n", StandIn::None, emmcLine},
        SearchCase{"DirectoryWithoutFindmnt", "PATH=/nonexistent:/etc\n", StandIn::None, unknownLine}),
    [](const testing::TestParamInfo<SearchCase>& info) { return info.param.name; });

} // namespace
