// A standard error that cannot take the report must not cost the wallpaper:
// the run goes on as if the report had been read.
#include "fault_board.hpp"

#include <gtest/gtest.h>

using namespace tovik::test;

namespace {

TEST(StandardError, ClosedLeavesTheSameBoardAsAnOrdinaryRun)
{
    TestBoard board;
    BoardRun run = board.run({}, {"BOARD_STDERR=closed"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.standardOutput, "");
    // With descriptor 2 free, a file opened by the run would take its number
    // and receive the report: the whole tree must match, not just the wallpaper.
    EXPECT_EQ(snapshot(run.root), referenceRoot());
}

struct UnreadCase {
    const char* name;
    friend void PrintTo(const UnreadCase& c, std::ostream* os) { *os << c.name; }
    std::string knob;
};

class UnreadStandardError : public testing::TestWithParam<UnreadCase> {};

// A pipe whose reader has gone (141 would be death by SIGPIPE at the first
// report line), or one whose reader has stopped reading (each write would
// wait for ever): the report is lost, the run is not.
TEST_P(UnreadStandardError, NeitherKillsNorHoldsTheRun)
{
    TestBoard board;
    BoardRun run = board.run({}, {GetParam().knob});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.standardError, "");
    EXPECT_EQ(run.standardOutput, "");
    EXPECT_EQ(snapshot(run.root), referenceRoot());

    TestBoard failing;
    failing.remove("usr/local/tovik-os-version");
    BoardRun failed = failing.run({}, {GetParam().knob});
    EXPECT_EQ(failed.status, 2);
    EXPECT_EQ(failed.standardError, "");
    EXPECT_EQ(listFolder(failed.root / backgrounds), std::vector<std::string>{".keep"});
}

INSTANTIATE_TEST_SUITE_P(Pipes, UnreadStandardError,
                         testing::Values(UnreadCase{"ReaderGone", "BOARD_STDERR=brokenpipe"},
                                         UnreadCase{"ReaderNotReading", "BOARD_STDERR=fullpipe"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
