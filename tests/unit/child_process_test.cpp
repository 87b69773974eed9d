// Running a child bounded in time and output: its output collected byte for
// byte, its exit or death reported, its start clean (null input, default
// signals, nothing inherited but what is given), and its deadline, output
// cap and grace held, with a pidfd and in ticks, everything it started
// killed and waited for. The program's own bounds for findmnt are
// tests/board/boot_medium_test.cpp's.
#include "boot/child_process.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::string_literals;
using namespace std::chrono_literals;
using tovik::test::TempDir;
namespace fs = std::filesystem;

namespace {

const fs::perms plain = fs::perms(0644);

// Far beyond what the children here need: only the tests of the bounds
// meet them.
const tovik::ChildBounds roomy = {60s, 64 * 1024 * 1024, 60s};

tovik::ChildOutput runShell(const std::string& script)
{
    auto child = tovik::runAndCollect("/bin/sh", {"sh", "-c", script}, roomy);
    if (!child)
        throw std::runtime_error(child.error().text);
    return std::move(*child);
}

void expectExit(int status, int code)
{
    ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
    EXPECT_EQ(WEXITSTATUS(status), code);
}

TEST(RunAndCollect, OutputIsCollectedExactly)
{
    struct Case {
        const char* script;
        std::string output;
        int exitCode;
    };
    const Case cases[] = {
        {"true", "", 0},
        {"printf '/dev/mmcblk1p1\\n'", "/dev/mmcblk1p1\n", 0},
        {"printf 'a\\000b\\nc\\000'", "a\0b\nc\0"s, 0},
        {"printf '\\377\\200'", "\xFF\x80", 0},
        {"printf partial; exit 3", "partial", 3},
        {"exit 1", "", 1},
        {"exit 255", "", 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        tovik::ChildOutput child = runShell(c.script);
        EXPECT_EQ(child.standardOutput, c.output);
        expectExit(child.waitStatus, c.exitCode);
    }
}

TEST(RunAndCollect, LargeOutputIsCollectedWhole)
{
    std::string expected;
    for (int i = 1; i <= 800000; ++i)
        expected += std::to_string(i) + "\n";
    ASSERT_GT(expected.size(), 5u * 1000 * 1000);
    tovik::ChildOutput child = runShell("seq 1 800000");
    EXPECT_EQ(child.standardOutput.size(), expected.size());
    EXPECT_TRUE(child.standardOutput == expected);
    expectExit(child.waitStatus, 0);
}

// Points our standard error at a file for the length of the object.
class CapturedStandardError {
public:
    CapturedStandardError()
        : m_file(m_dir.write("stderr", ""))
    {
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        int fd = ::open(m_file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (m_saved < 0 || fd < 0 || ::dup2(fd, STDERR_FILENO) < 0)
            throw std::runtime_error("cannot redirect standard error");
        ::close(fd);
    }
    ~CapturedStandardError() { restore(); }
    std::string restoreAndRead()
    {
        restore();
        return readWithStdio(m_file);
    }

private:
    void restore()
    {
        if (m_saved >= 0) {
            ::dup2(m_saved, STDERR_FILENO);
            ::close(m_saved);
            m_saved = -1;
        }
    }
    static std::string readWithStdio(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    TempDir m_dir;
    fs::path m_file;
    int m_saved = -1;
};

TEST(RunAndCollect, ChildStandardErrorNeverReachesOurs)
{
    CapturedStandardError captured;
    tovik::ChildOutput child = runShell("printf 'to stderr\\n' >&2; printf out; printf 'more\\n' >&2");
    std::string ours = captured.restoreAndRead();
    EXPECT_EQ(ours, "");
    EXPECT_EQ(child.standardOutput, "out");
    expectExit(child.waitStatus, 0);
}

TEST(RunAndCollect, LargeStandardErrorDoesNotBlockTheChild)
{
    CapturedStandardError captured;
    tovik::ChildOutput child = runShell("seq 1 800000 >&2; printf done; seq 1 800000 >&2");
    std::string ours = captured.restoreAndRead();
    EXPECT_EQ(ours.size(), 0u);
    EXPECT_EQ(child.standardOutput, "done");
    expectExit(child.waitStatus, 0);
}

TEST(RunAndCollect, DeathBySignalIsReported)
{
    struct Case {
        const char* script;
        int signal;
        std::string output;
    };
    const Case cases[] = {
        {"printf before; kill -TERM $$", SIGTERM, "before"},
        {"kill -KILL $$", SIGKILL, ""},
        {"kill -PIPE $$", SIGPIPE, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        tovik::ChildOutput child = runShell(c.script);
        ASSERT_TRUE(WIFSIGNALED(child.waitStatus)) << "wait status " << child.waitStatus;
        EXPECT_EQ(WTERMSIG(child.waitStatus), c.signal);
        EXPECT_EQ(child.standardOutput, c.output);
    }
}

TEST(RunAndCollect, StandardInputIsTheNullDevice)
{
    // Our own standard input holds bytes for the length of the test.
    int saved = ::dup(STDIN_FILENO);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::write(ends[1], "xyz", 3), 3);
    ::close(ends[1]);
    ASSERT_EQ(::dup2(ends[0], STDIN_FILENO), STDIN_FILENO);
    ::close(ends[0]);

    tovik::ChildOutput counted = runShell("wc -c");
    tovik::ChildOutput named = runShell("readlink /proc/self/fd/0");

    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    EXPECT_EQ(counted.standardOutput, "0\n");
    expectExit(counted.waitStatus, 0);
    EXPECT_EQ(named.standardOutput, "/dev/null\n");
}

TEST(RunAndCollect, ChildStartsWithDefaultSignalsAndEmptyMask)
{
    const int ignored[] = {SIGPIPE, SIGINT, SIGHUP, SIGQUIT, SIGUSR2};
    struct sigaction saved[std::size(ignored)];
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (size_t i = 0; i < std::size(ignored); ++i)
        ASSERT_EQ(::sigaction(ignored[i], &ignore, &saved[i]), 0);
    sigset_t block, savedMask;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGALRM);
    ASSERT_EQ(::sigprocmask(SIG_BLOCK, &block, &savedMask), 0);

    auto child = tovik::runAndCollect("/usr/bin/grep", {"grep", "-E", "SigIgn|SigBlk", "/proc/self/status"}, roomy);

    ASSERT_EQ(::sigprocmask(SIG_SETMASK, &savedMask, nullptr), 0);
    for (size_t i = 0; i < std::size(ignored); ++i)
        ASSERT_EQ(::sigaction(ignored[i], &saved[i], nullptr), 0);

    ASSERT_TRUE(child.has_value()) << child.error().text;
    // glibc's two internal signals (32 and 33) included: ignored ones would
    // survive exec.
    EXPECT_EQ(child->standardOutput, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
    expectExit(child->waitStatus, 0);
}

TEST(RunAndCollect, ArgumentsAndEnvironmentPassUnchanged)
{
    auto printed =
        tovik::runAndCollect("/usr/bin/printf", {"printf", "%s|", "a b", "$HOME", "*", "", "\xD0\xAF"}, roomy);
    ASSERT_TRUE(printed.has_value()) << printed.error().text;
    EXPECT_EQ(printed->standardOutput, "a b|$HOME|*||\xD0\xAF|");

    auto zeroth = tovik::runAndCollect("/bin/sh", {"sh", "-c", "printf %s \"$0\"", "given zeroth"}, roomy);
    ASSERT_TRUE(zeroth.has_value()) << zeroth.error().text;
    EXPECT_EQ(zeroth->standardOutput, "given zeroth");

    ASSERT_EQ(::setenv("TOVIK_UNIT_VALUE", "a b\tc", 1), 0);
    auto environment = tovik::runAndCollect("/bin/sh", {"sh", "-c", "printf %s \"$TOVIK_UNIT_VALUE\""}, roomy);
    ::unsetenv("TOVIK_UNIT_VALUE");
    ASSERT_TRUE(environment.has_value()) << environment.error().text;
    EXPECT_EQ(environment->standardOutput, "a b\tc");
}

TEST(RunAndCollect, ProgramThatCannotStartIsAnError)
{
    TempDir dir;
    const std::string programs[] = {
        (dir / "missing").string(),
        dir.write("not-executable", "#!/bin/sh\nprintf started\n", plain).string(),
        dir.path().string(),
    };
    for (const std::string& program : programs) {
        SCOPED_TRACE(program);
        auto child = tovik::runAndCollect(program, {"tool"}, roomy);
        EXPECT_FALSE(child.has_value()) << child->standardOutput;
    }
}

// The caller's own work goes on while the child runs, the child's deadline
// counted from the collection. The child here is only done once the work
// has seen it run.
TEST(RunAndCollect, TheCallerWorksWhileTheChildRuns)
{
    TempDir dir;
    const fs::path started = dir / "started", seen = dir / "seen";
    const std::string script =
        "touch '" + started.string() + "'; while [ ! -e '" + seen.string() + "' ]; do sleep 0.01; done; printf done";
    auto running = tovik::startChild("/bin/sh", {"sh", "-c", script}, {300ms, 1024, 200ms});
    ASSERT_TRUE(running.has_value()) << running.error().text;
    bool sawTheChild = false;
    for (auto until = std::chrono::steady_clock::now() + 10s; !sawTheChild && std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(10ms))
        sawTheChild = fs::exists(started);
    std::ofstream(seen).put('x');
    // Past the child's deadline, were it counted from its start.
    std::this_thread::sleep_for(400ms);
    auto child = std::move(*running).collect();
    EXPECT_TRUE(sawTheChild);
    ASSERT_TRUE(child.has_value()) << child.error().text;
    EXPECT_EQ(child->standardOutput, "done");
    expectExit(child->waitStatus, 0);

    // That a program cannot be run is told when it is collected.
    auto missing = tovik::startChild((dir / "missing").string(), {"tool"}, roomy);
    ASSERT_TRUE(missing.has_value());
    auto collected = std::move(*missing).collect();
    ASSERT_FALSE(collected.has_value());
    EXPECT_EQ(collected.error().text, "fork/exec " + (dir / "missing").string() + ": no such file or directory");
}

volatile sig_atomic_t alarms = 0;

TEST(RunAndCollect, InterruptedReadingAndWaitingGoOn)
{
    // A handler without SA_RESTART makes read(), ppoll(), waitid() and
    // waitpid() fail with EINTR.
    struct sigaction onAlarm = {}, savedAction;
    onAlarm.sa_handler = [](int) { alarms = alarms + 1; };
    sigemptyset(&onAlarm.sa_mask);
    ASSERT_EQ(::sigaction(SIGALRM, &onAlarm, &savedAction), 0);
    itimerval every = {{0, 2000}, {0, 2000}}, stop = {}, savedTimer;
    ASSERT_EQ(::setitimer(ITIMER_REAL, &every, &savedTimer), 0);

    std::optional<tovik::ErrorOr<tovik::ChildOutput>> children[2];
    for (bool usePidfd : {true, false}) {
        tovik::ChildBounds bounds = roomy;
        bounds.usePidfd = usePidfd;
        children[usePidfd].emplace(tovik::runAndCollect(
            "/bin/sh", {"sh", "-c", "printf a; sleep 0.3; printf b; exec >&-; sleep 0.3"}, bounds));
    }

    ::setitimer(ITIMER_REAL, &stop, nullptr);
    ::sigaction(SIGALRM, &savedAction, nullptr);
    ::setitimer(ITIMER_REAL, &savedTimer, nullptr);

    EXPECT_GT(alarms, 0);
    for (auto& child : children) {
        ASSERT_TRUE(child->has_value()) << child->error().text;
        EXPECT_EQ((*child)->standardOutput, "ab");
        expectExit((*child)->waitStatus, 0);
    }
}

// The exit is seen through a pidfd, or in ticks where the kernel has none.
class Bounded : public testing::TestWithParam<bool> {
protected:
    tovik::ErrorOr<tovik::ChildOutput> run(const std::string& script, tovik::ChildBounds bounds)
    {
        bounds.usePidfd = GetParam();
        return tovik::runAndCollect("/bin/sh", {"sh", "-c", script}, bounds);
    }
};

// Whether every child of ours has been waited for.
void expectNoChildLeft()
{
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

struct BoundedCase {
    const char* name;
    const char* script;
    tovik::ChildBounds bounds;
    std::optional<std::string> error; // the error's text; else the child's output and exit
    std::string output;
    int exitCode;
};

// Each child ends within its bounds, with its output or the bound it
// passed, and nothing it started is left running or unwaited for.
TEST_P(Bounded, EveryChildEndsWithinItsBoundsAndTakesAllItStartedAlong)
{
    const tovik::ChildBounds shortDeadline = {300ms, 1024, 200ms};
    const tovik::ChildBounds smallCap = {60s, 1024, 200ms};
    const tovik::ChildBounds longGrace = {60s, 1024, 60s};
    const std::string late = "run /bin/sh: no exit within 300 ms, killed";
    const std::string large = "run /bin/sh: more than 1024 bytes of output, killed";
    const BoundedCase cases[] = {
        {"never exits", "exec sleep 1000", shortDeadline, late, "", 0},
        {"waits for a child that never exits", "sleep 1000", shortDeadline, late, "", 0},
        {"started a child and never exits", "sleep 1000 & exec sleep 1000", shortDeadline, late, "", 0},
        {"closes its output and keeps running", "printf x; exec >&-; exec sleep 1000", shortDeadline, late, "", 0},
        {"prints without end", "exec yes", smallCap, large, "", 0},
        {"started a child and prints without end", "sleep 1000 & exec yes", smallCap, large, "", 0},
        {"prints one byte past the cap", "head -c 1025 /dev/zero", smallCap, large, "", 0},
        {"prints the cap", "head -c 1024 /dev/zero", smallCap, std::nullopt, std::string(1024, '\0'), 0},
        // Exited: the grace runs out, and the output is what it printed.
        {"leaves a child holding its output", "sleep 1000 & printf x", smallCap, std::nullopt, "x", 0},
        {"leaves a child holding its output and fails", "sleep 1000 & printf x; exit 3", smallCap, std::nullopt, "x",
         3},
        // What a child adds before the pipe's end, within the grace, counts.
        {"leaves a child that adds to its output", "(sleep 0.2; printf late) & printf early", longGrace, std::nullopt,
         "earlylate", 0},
        {"leaves a child that prints without end", "yes & printf x", longGrace, large, "", 0},
    };
    for (const BoundedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Inherited by the child and all it starts: the end of this pipe
        // shows when the last of them is gone.
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        auto child = run(c.script, c.bounds);
        ::close(ends[1]);
        if (c.error) {
            EXPECT_FALSE(child.has_value()) << child->standardOutput;
            if (!child.has_value()) {
                EXPECT_EQ(child.error().text, *c.error);
            }
        } else {
            EXPECT_TRUE(child.has_value()) << child.error().text;
            if (child.has_value()) {
                EXPECT_TRUE(child->standardOutput == c.output) << child->standardOutput;
                expectExit(child->waitStatus, c.exitCode);
            }
        }
        // SIGKILL takes effect at once; the bound only keeps a survivor from
        // holding the test forever.
        pollfd end = {ends[0], POLLIN, 0};
        EXPECT_EQ(::poll(&end, 1, 60000), 1);
        char byte;
        EXPECT_EQ(::read(ends[0], &byte, 1), 0) << "something the child started is still running";
        ::close(ends[0]);
        expectNoChildLeft();
    }
}

INSTANTIATE_TEST_SUITE_P(Watches, Bounded, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Pidfd" : "Ticks"; });

} // namespace
