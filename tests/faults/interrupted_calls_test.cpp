// Interrupted system calls (EINTR) on the run's own reads, on watching the
// child and on waiting for it change nothing: strace makes the first try of
// each one fail.
#include "fault_board.hpp"

#include <gtest/gtest.h>

using namespace tovik::test;

namespace {

// The range of read() calls that are the program's own: from the first fact
// file to the end of the MMC host's report; the dynamic loader reads before
// it and the image library after it. Empty (last 0) when the trace does not
// show the run as expected.
struct ReadRange {
    int first = 0;
    int last = 0;
};

ReadRange ownReads(const std::vector<TracedCall>& trace)
{
    int reads = 0, first = 0;
    bool inReport = false;
    for (const TracedCall& call : trace) {
        if (call.name == "openat" && call.line.find("\"/usr/local/tovik-os-version\"") != std::string::npos)
            first = reads + 1;
        if (call.name == "openat" && call.line.find("\"/sys/kernel/debug/mmc1/ios\"") != std::string::npos)
            inReport = first > 0;
        if (call.name != "read")
            continue;
        ++reads;
        if (inReport && call.line.ends_with("= 0"))
            return {first, reads};
    }
    return {};
}

// Every one of the run's own reads fails once with EINTR: each interrupted
// read is retried as the next call, so every other call from the first.
std::string everyOwnReadInterruptedOnce(const ReadRange& range)
{
    int count = range.last - range.first + 1;
    return "read:error=EINTR:when=" + std::to_string(range.first) + ".." + std::to_string(range.first + 2 * count - 1) +
        "+2";
}

class Interrupted : public testing::Test {
protected:
    TestBoard board;
    std::vector<TracedCall> trace;

    void SetUp() override
    {
        if (!straceCanTrace())
            GTEST_SKIP() << "strace cannot trace here";
        trace = traceRun(board, "openat,read,ppoll,wait4");
    }

    void expectOrdinaryRun(const std::vector<std::string>& injections)
    {
        BoardRun run = board.run({}, {injecting(injections)});
        EXPECT_EQ(run.standardError, referenceRun().standardError);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(snapshot(run.root), referenceRoot());
    }
};

TEST_F(Interrupted, OwnReads)
{
    // From the first fact file to the end of the MMC report: at least the
    // three files, the child's output and the report, each read to its end.
    ReadRange range = ownReads(trace);
    ASSERT_GE(range.last - range.first + 1, 10);
    expectOrdinaryRun({everyOwnReadInterruptedOnce(range)});
}

TEST_F(Interrupted, WaitForTheChild)
{
    ASSERT_EQ(callNumber(trace, "wait4", [](const std::string&) { return true; }), 1);
    expectOrdinaryRun({"wait4:error=EINTR:when=1..3"});
}

TEST_F(Interrupted, WatchingTheChild)
{
    // The child's output and its exit are watched with ppoll() until both
    // are in: at least one call.
    ASSERT_GE(callNumber(trace, "ppoll", [](const std::string&) { return true; }), 1);
    expectOrdinaryRun({"ppoll:error=EINTR:when=1..4"});
}

TEST_F(Interrupted, WatchingTheChildInTicks)
{
    // Without pidfds (an old kernel, an emulator), the exit is looked for
    // with waitid() in ticks, each of which can be interrupted as well.
    expectOrdinaryRun({"pidfd_open:error=ENOSYS", "waitid:error=EINTR:when=1..4", "ppoll:error=EINTR:when=1..4",
                       "wait4:error=EINTR:when=1"});
}

TEST_F(Interrupted, OwnReadsAndTheWait)
{
    expectOrdinaryRun({everyOwnReadInterruptedOnce(ownReads(trace)), "wait4:error=EINTR:when=1"});
}

TEST_F(Interrupted, OpeningTheFactFiles)
{
    // Each open of a fact file interrupted once: opens are retried too.
    std::string first = std::to_string(callNumber(trace, "openat", [](const std::string& line) {
        return line.find("/usr/local/tovik-os-version") != std::string::npos;
    }));
    ASSERT_NE(first, "0");
    expectOrdinaryRun({"openat:error=EINTR:when=" + first + ".." + std::to_string(std::stoi(first) + 5) + "+2"});
}

} // namespace
