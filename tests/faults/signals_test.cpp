// The findmnt child judged by its exit, whatever signal state the program was
// started in: an inherited SIG_IGN for SIGCHLD makes the kernel reap the child
// itself (its status lost), and an inherited mask or ignored SIGPIPE would be
// handed on to the child.
#include "fault_board.hpp"

#include <gtest/gtest.h>

using namespace tovik::test;

namespace {

const FindmntCase childCases[] = {
    {"RealFindmnt", nullptr, emmcLine},
    {"PrintsTheEMMCRoot", "echo /dev/mmcblk1p1", emmcLine},
    {"PrintsTheSDRoot", "echo /dev/mmcblk0p1", "ОС загружена с SD-карты"},
    {"Fails", "exit 1", unknownMediumLine},
    {"PrintsTheEMMCRootThenFails", "echo /dev/mmcblk1p1; exit 1", unknownMediumLine},
    // Killed only if the child's mask is empty, not the program's inherited one.
    {"PrintsTheEMMCRootThenIsTerminated", "echo /dev/mmcblk1p1; kill -TERM $$; exit 0", unknownMediumLine},
    // A grandchild dies of SIGPIPE only if the child got SIGPIPE at its default.
    {"FindsSIGPIPEAtItsDefault", "sh -c 'kill -PIPE $$'; [ $? = 141 ] && echo /dev/mmcblk1p1", emmcLine},
};

struct SignalState {
    const char* name;
    friend void PrintTo(const SignalState& c, std::ostream* os) { *os << c.name; }
    std::vector<std::string> knobs;
};

const SignalState signalStates[] = {
    {"Ordinary", {}},
    {"PipeAndChildIgnoredAllBlocked", {"BOARD_SIGNALS=ignored"}},
};

class ChildJudged : public testing::TestWithParam<std::tuple<FindmntCase, SignalState>> {};

TEST_P(ChildJudged, ByItsExitAndOutput)
{
    const auto& [child, signals] = GetParam();
    TestBoard board;
    if (child.findmnt)
        board.standInFindmnt(child.findmnt);
    BoardRun run = board.run({}, signals.knobs);
    EXPECT_EQ(run.standardError, sampleReport(child.bootSource));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(listFolder(run.root / backgrounds), (std::vector<std::string>{".keep", "Tovik_Desktop_6.jpg"}));
}

INSTANTIATE_TEST_SUITE_P(Signals, ChildJudged,
                         testing::Combine(testing::ValuesIn(childCases), testing::ValuesIn(signalStates)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

TEST(Signals, IgnoredAndBlockedLeaveTheSameBoardAsAnOrdinaryRun)
{
    TestBoard board;
    BoardRun run = board.run({}, {"BOARD_SIGNALS=ignored"});
    EXPECT_EQ(run.standardError, referenceRun().standardError);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(snapshot(run.root), referenceRoot());
}

} // namespace
