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

TEST(StandardError, PipeWithoutReaderNeitherKillsNorStopsTheRun)
{
    TestBoard board;
    BoardRun run = board.run({}, {"BOARD_STDERR=brokenpipe"});
    // 141 would be death by SIGPIPE at the first report line.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.standardError, "");
    EXPECT_EQ(run.standardOutput, "");
    EXPECT_EQ(snapshot(run.root), referenceRoot());
}

TEST(StandardError, PipeWithoutReaderStillGivesStatus2OnAFatalFailure)
{
    TestBoard board;
    board.remove("usr/local/tovik-os-version");
    BoardRun run = board.run({}, {"BOARD_STDERR=brokenpipe"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.standardError, "");
    EXPECT_EQ(listFolder(run.root / backgrounds), std::vector<std::string>{".keep"});
}

// A reader that has stopped reading (a full pipe) holds each write until the
// write's few seconds are up; the report is lost, the wallpaper is not.
TEST(StandardError, FullPipeNobodyReadsDoesNotHoldTheRun)
{
    TestBoard board;
    BoardRun run = board.run({}, {"BOARD_STDERR=fullpipe"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.standardError, "");
    EXPECT_EQ(snapshot(run.root), referenceRoot());
}

TEST(StandardError, FullPipeNobodyReadsStillGivesStatus2OnAFatalFailure)
{
    TestBoard board;
    board.remove("usr/local/tovik-os-version");
    BoardRun run = board.run({}, {"BOARD_STDERR=fullpipe"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(listFolder(run.root / backgrounds), std::vector<std::string>{".keep"});
}

} // namespace
