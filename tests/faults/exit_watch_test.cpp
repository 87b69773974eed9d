// Where the kernel has no pidfd (before Linux 5.3, or under an emulator that
// lacks pidfd_open), the child's exit is looked for in short ticks instead,
// with the same outcomes: strace makes pidfd_open fail with ENOSYS.
#include "fault_board.hpp"

#include <gtest/gtest.h>

using namespace tovik::test;

namespace {

struct WatchCase {
    const char* name;
    friend void PrintTo(const WatchCase& c, std::ostream* os) { *os << c.name; }
    const char* findmnt;    // the stand-in's script; nullptr for the real findmnt
    std::string bootSource; // report line 4
};

class WithoutPidfd : public testing::TestWithParam<WatchCase> {};

TEST_P(WithoutPidfd, ChildIsJudgedAsWithOne)
{
    if (!straceCanTrace())
        GTEST_SKIP() << "strace cannot trace here";
    const WatchCase& c = GetParam();
    TestBoard board;
    if (c.findmnt)
        board.standInFindmnt(c.findmnt);
    BoardRun run = board.run({}, {injecting({"pidfd_open:error=ENOSYS"})});
    EXPECT_EQ(run.standardError, sampleReport(c.bootSource));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(listFolder(run.root / backgrounds), (std::vector<std::string>{".keep", "Tovik_Desktop_6.jpg"}));
}

INSTANTIATE_TEST_SUITE_P(Faults, WithoutPidfd,
                         testing::Values(WatchCase{"RealFindmnt", nullptr, emmcLine},
                                         WatchCase{"Fails", "echo /dev/mmcblk1p1; exit 1", unknownMediumLine},
                                         WatchCase{"NeverExits", "sleep 1000", unknownMediumLine},
                                         WatchCase{"PrintsWithoutEnd", "yes /dev/mmcblk1p1", unknownMediumLine},
                                         WatchCase{"LeavesAChildHoldingItsOutput", "(sleep 1000) & echo /dev/mmcblk1p1",
                                                   emmcLine}),
                         [](const testing::TestParamInfo<WatchCase>& info) { return info.param.name; });

} // namespace
