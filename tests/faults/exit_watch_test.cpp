// Where the kernel has no pidfd (before Linux 5.3, or under an emulator that
// lacks pidfd_open), the child's exit is looked for in short ticks instead,
// with the same outcomes: strace makes pidfd_open fail with ENOSYS.
#include "fault_board.hpp"

#include <gtest/gtest.h>

using namespace tovik::test;

namespace {

class WithoutPidfd : public testing::TestWithParam<FindmntCase> {};

TEST_P(WithoutPidfd, ChildIsJudgedAsWithOne)
{
    if (!straceCanTrace())
        GTEST_SKIP() << "strace cannot trace here";
    const FindmntCase& c = GetParam();
    TestBoard board;
    if (c.findmnt)
        board.standInFindmnt(c.findmnt);
    BoardRun run = board.run({}, {injecting({"pidfd_open:error=ENOSYS"})});
    EXPECT_EQ(run.standardError, sampleReport(c.bootSource));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(listFolder(run.root / backgrounds), (std::vector<std::string>{".keep", "Tovik_Desktop_6.jpg"}));
}

INSTANTIATE_TEST_SUITE_P(Faults, WithoutPidfd,
                         testing::Values(FindmntCase{"RealFindmnt", nullptr, emmcLine},
                                         FindmntCase{"Fails", "echo /dev/mmcblk1p1; exit 1", unknownMediumLine},
                                         FindmntCase{"NeverExits", "sleep 1000", unknownMediumLine},
                                         FindmntCase{"PrintsWithoutEnd", "yes /dev/mmcblk1p1", unknownMediumLine},
                                         FindmntCase{"LeavesAChildHoldingItsOutput",
                                                     "(sleep 1000) & echo /dev/mmcblk1p1", emmcLine}),
                         [](const testing::TestParamInfo<FindmntCase>& info) { return info.param.name; });

} // namespace
