// The facts report and the failure report, end to end on simulated boards.
#include "simulated_board.hpp"

#include <gtest/gtest.h>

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

} // namespace
