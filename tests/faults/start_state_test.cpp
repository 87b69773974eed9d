// However the program is started, the board ends as after an ordinary run:
// a standard error that cannot take the report (closed, a pipe whose reader
// has gone, a pipe nobody reads) must not cost the wallpaper, and signals
// ignored and blocked by whoever started it change nothing; a failing run
// still ends with status 2 and writes nothing. How findmnt is judged under
// each start is tests/board/boot_medium_test.cpp's.
#include "fault_board.hpp"

#include <gtest/gtest.h>

using namespace tovik::test;

namespace {

struct StartCase {
    const char* name;
    friend void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }
    std::string knob;
    bool reportSeen; // whether the report reaches the runner's standard error
};

class StartState : public testing::TestWithParam<StartCase> {};

TEST_P(StartState, LeavesTheSameBoardAsAnOrdinaryRun)
{
    const StartCase& c = GetParam();
    TestBoard board;
    BoardRun run = board.run({}, {c.knob});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.standardError, c.reportSeen ? referenceRun().standardError : "");
    EXPECT_EQ(run.standardOutput, "");
    // With descriptor 2 free, a file opened by the run would take its number
    // and receive the report: the whole tree must match, not just the wallpaper.
    EXPECT_EQ(snapshot(run.root), referenceRoot());

    TestBoard failing;
    failing.remove("usr/local/tovik-os-version");
    BoardRun failed = failing.run({}, {c.knob});
    EXPECT_EQ(failed.status, 2);
    if (c.reportSeen)
        expectFailureReport(failed.standardError, "", "open /usr/local/tovik-os-version: no such file or directory",
                            "tovik::openRegularFile", "src/common/read_file.cpp");
    else
        EXPECT_EQ(failed.standardError, "");
    EXPECT_EQ(listFolder(failed.root / backgrounds), std::vector<std::string>{".keep"});
}

INSTANTIATE_TEST_SUITE_P(Starts, StartState,
                         testing::Values(StartCase{"StandardErrorClosed", "BOARD_STDERR=closed", false},
                                         // 141 would be death by SIGPIPE at the first report line.
                                         StartCase{"StandardErrorReaderGone", "BOARD_STDERR=brokenpipe", false},
                                         // Each write would wait for ever.
                                         StartCase{"StandardErrorReaderNotReading", "BOARD_STDERR=fullpipe", false},
                                         StartCase{"SignalsIgnoredAndBlocked", "BOARD_SIGNALS=ignored", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
