// The PATH search and running a child with its output collected.
#include "child_process.hpp"
#include "path_search.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace std::string_literals;
using namespace std::chrono_literals;
using tovik::unit::TempDir;
namespace fs = std::filesystem;

namespace {

// Tests lookPath against a temporary tree of folders and runAndCollect against real child
// processes, mostly short shell scripts. A child's result is its collected standard output and its
// raw wait status; a child that cannot start or breaks a bound gives an error instead. The Bounded
// tests run their cases with and without a pidfd and check that the deadline, the output cap and
// the grace leave no process behind. Many tests change state of the whole process, such as the
// working directory, descriptors, signals or the environment, so they must not run at the same
// time in one process.
const fs::perms executable = fs::perms(0755);
// No execute bit at all: even root may not execute such a file, so the rows that expect a refusal
// also hold when the tests run as root.
const fs::perms plain = fs::perms(0644);

// A tree of candidate directories for the program "tool":
//   cwd/tool                    executable, found through "", "." and relative entries
//   a/tool, b/tool              executable
//   noexec/tool, relnoexec/tool not executable
//   isdir/tool                  a directory
//   ownerx/tool                 executable by its owner only
//   link/tool                   symbolic link to a/tool
//   dangling/tool               symbolic link to nothing
//   empty/                      no tool
//   rel/tool                    executable, reached as the relative entry "rel"
class LookPath : public testing::Test {
protected:
    void SetUp() override
    {
        // With a null buffer glibc allocates the result, which is why it is freed below.
        char* cwd = ::getcwd(nullptr, 0);
        ASSERT_NE(cwd, nullptr);
        m_savedCwd = cwd;
        std::free(cwd);

        const std::string script = "#!/bin/sh\nexit 0\n";
        m_dir.write("cwd/tool", script, executable);
        m_dir.write("a/tool", script, executable);
        m_dir.write("b/tool", script, executable);
        m_dir.write("noexec/tool", script, plain);
        m_dir.write("cwd/relnoexec/tool", script, plain);
        // Folders normally carry execute bits, so a check of permissions alone would accept this
        // one. The search must also look at the file type.
        fs::create_directories(m_dir / "isdir/tool");
        // A single execute bit must be enough; the row "@ownerx:@b" expects this file and not the
        // one in b.
        m_dir.write("ownerx/tool", script, fs::perms::owner_exec | fs::perms::owner_read);
        fs::create_directories(m_dir / "link");
        // The expected match is the link's own path, @link/tool, so the search must not return the
        // resolved target.
        fs::create_symlink(m_dir / "a/tool", m_dir / "link/tool");
        fs::create_directories(m_dir / "dangling");
        fs::create_symlink(m_dir / "nowhere/tool", m_dir / "dangling/tool");
        fs::create_directories(m_dir / "empty");
        // This one is reached by the relative entry "empty" from cwd. The folder of the same name
        // above serves as "@empty" and as a working directory without a tool.
        fs::create_directories(m_dir / "cwd/empty");
        m_dir.write("cwd/rel/tool", script, executable);
    }
    // Runs before m_dir is destroyed, so the process is out of the tree by then.
    void TearDown() override { EXPECT_EQ(::chdir(m_savedCwd.c_str()), 0); }

    // "@x" stands for the absolute path of the tree's folder x.
    std::string expand(std::string text) const
    {
        // Each round replaces one "@name", up to the next ':' or '/' or the end of the text, and
        // searches again from the start. In "@a:@b" the first round has at = 0 and end = 2 and
        // replaces "@a". The path put in must contain no '@' itself, or the loop would find it
        // again and not end.
        for (size_t at; (at = text.find('@')) != std::string::npos;) {
            size_t end = text.find_first_of(":/", at);
            if (end == std::string::npos)
                end = text.size();
            text.replace(at, end - at, (m_dir / text.substr(at + 1, end - at - 1)).string());
        }
        return text;
    }

    TempDir m_dir;
    std::string m_savedCwd;
};

struct SearchCase {
    const char* path;                    // PATH, with @folder for absolute folders
    const char* cwd;                     // folder of the tree to run in
    // No match covers both a search that found nothing and one that was refused at a relative
    // entry; the test does not tell them apart.
    std::optional<std::string> expected; // @folder/tool, or no match
};

TEST_F(LookPath, SearchesInOrderAndRefusesRelativeMatches)
{
    // The order of entries decides the outcome: "@b:" succeeds because the match in b ends the
    // search before the empty entry is reached, while "@empty:" gets to that entry, finds the tool
    // in the current directory and is refused.
    const SearchCase cases[] = {
        {"@a:@b", "cwd", "@a/tool"},
        {"@b:@a", "cwd", "@b/tool"},
        {"@empty:@b", "cwd", "@b/tool"},
        {"@noexec:@b", "cwd", "@b/tool"},
        {"@isdir:@b", "cwd", "@b/tool"},
        {"@dangling:@b", "cwd", "@b/tool"},
        {"@link:@b", "cwd", "@link/tool"},
        {"@ownerx:@b", "cwd", "@ownerx/tool"},
        {"@nowhere:@empty:@b", "cwd", "@b/tool"},
        {"@b:", "cwd", "@b/tool"},
        {"@b::.", "cwd", "@b/tool"},
        {"@empty", "cwd", std::nullopt},
        {"@noexec", "cwd", std::nullopt},
        {"@isdir", "cwd", std::nullopt},
        // The current directory as an empty entry or ".", and other relative
        // entries: a match there is refused and the search ends.
        {":@b", "cwd", std::nullopt},
        {"@empty::@b", "cwd", std::nullopt},
        {"@empty:", "cwd", std::nullopt},
        {".:@b", "cwd", std::nullopt},
        {"./:@b", "cwd", std::nullopt},
        {"rel:@b", "cwd", std::nullopt},
        {"./rel:@b", "cwd", std::nullopt},
        {"../cwd/rel:@b", "cwd", std::nullopt},
        // A relative entry without an executable tool lets the search go on.
        {"nothere:@b", "cwd", "@b/tool"},
        {"empty:@b", "cwd", "@b/tool"},
        {"relnoexec:@b", "cwd", "@b/tool"},
        {":@b", "empty", "@b/tool"},
        {".::@b", "empty", "@b/tool"},
        // An empty PATH finds nothing, even with the tool in the current directory.
        {"", "cwd", std::nullopt},
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(std::string("PATH=") + c.path + " in " + c.cwd);
        // Relative and empty entries are resolved against the working directory, so it has to be
        // set before the search.
        ASSERT_EQ(::chdir((m_dir / c.cwd).c_str()), 0);
        std::string searchPath = expand(c.path);
        auto found = tovik::lookPath("tool", searchPath.c_str());
        if (c.expected) {
            ASSERT_TRUE(found.has_value()) << found.error().text;
            EXPECT_EQ(*found, expand(*c.expected));
        } else {
            EXPECT_FALSE(found.has_value()) << *found;
        }
    }
}

TEST_F(LookPath, UnsetPathFindsNothing)
{
    // This folder holds an executable tool, so falling back to the current directory for a null
    // PATH would be noticed.
    ASSERT_EQ(::chdir((m_dir / "cwd").c_str()), 0);
    auto found = tovik::lookPath("tool", nullptr);
    EXPECT_FALSE(found.has_value()) << *found;
}

// Far beyond what the children here need: only the tests of the bounds
// meet them.
const tovik::ChildBounds roomy = {60s, 64 * 1024 * 1024, 60s};

// Throws if the child could not be run or broke a bound, which GoogleTest reports as a failure. A
// nonzero exit or a death by signal is no error here and is left to the caller in waitStatus.
tovik::ChildOutput runShell(const std::string& script)
{
    auto child = tovik::runAndCollect("/bin/sh", {"sh", "-c", script}, roomy);
    if (!child)
        throw std::runtime_error(child.error().text);
    return std::move(*child);
}

void expectExit(int status, int code)
{
    // The exit code has a meaning only after a normal exit. A failed ASSERT leaves just this
    // function, and the calling test goes on.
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
    // The doubled backslashes leave the escapes for the shell's printf, which turns \000 into a
    // real zero byte. The expected texts need the s suffix to hold such bytes. Output printed
    // before a failing exit must be kept as well.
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
    // The numbers and their line feeds come to 5488895 bytes, far more than a pipe holds by
    // default, so the child can finish only if its output is read while it runs. It is still well
    // below the cap in roomy.
    ASSERT_GT(expected.size(), 5u * 1000 * 1000);
    tovik::ChildOutput child = runShell("seq 1 800000");
    EXPECT_EQ(child.standardOutput.size(), expected.size());
    // Compared as a boolean so that a failure does not print megabytes of text.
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
        // O_CLOEXEC applies to this descriptor only. The copy that dup2 makes at number 2 stays
        // open across exec, so a child that simply inherited our standard error would write into
        // the file.
        int fd = ::open(m_file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (m_saved < 0 || fd < 0 || ::dup2(fd, STDERR_FILENO) < 0)
            throw std::runtime_error("cannot redirect standard error");
        ::close(fd);
    }
    ~CapturedStandardError() { restore(); }
    std::string restoreAndRead()
    {
        // Puts the real standard error back first, so that nothing printed later lands in the
        // file.
        restore();
        return readWithStdio(m_file);
    }

private:
    void restore()
    {
        // The marker -1 makes a second call do nothing, as when the destructor runs after
        // restoreAndRead. The destructor covers a test that leaves early.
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
    // Must be declared before m_file, whose initializer already writes into this folder.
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
    // About 5.5 million bytes go to standard error on each side of "done". If they went into a
    // pipe that nobody reads, the child would block before printing it.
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
    // In a script $$ is the shell's own process id, so the shell itself dies, not a child of it.
    // The row for PIPE also needs the signal's default action, since an ignored one would let the
    // shell exit normally.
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
    // With three bytes waiting and the write end closed, a child that inherited this input would
    // make wc print 3 and then end. The expected 0 shows that it read something else.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::write(ends[1], "xyz", 3), 3);
    ::close(ends[1]);
    ASSERT_EQ(::dup2(ends[0], STDIN_FILENO), STDIN_FILENO);
    ::close(ends[0]);

    tovik::ChildOutput counted = runShell("wc -c");
    // The shell's standard input passes to readlink, which reads the link of its own descriptor 0.
    tovik::ChildOutput named = runShell("readlink /proc/self/fd/0");

    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    EXPECT_EQ(counted.standardOutput, "0\n");
    expectExit(counted.waitStatus, 0);
    EXPECT_EQ(named.standardOutput, "/dev/null\n");
}

TEST(RunAndCollect, ChildStartsWithDefaultSignalsAndEmptyMask)
{
    // Ignored signals and the blocked mask survive exec, while handlers do not, so these are the
    // settings that would leak into the child unless it is started with them reset.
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

    // grep reads its own status and is started without a shell in between. Each mask has one bit
    // per signal: an inherited ignored SIGPIPE, number 13, would show as 0000000000001000 in
    // SigIgn.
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
    // No shell takes part, so "$HOME" and "*" must arrive as they are. printf repeats its format
    // for each argument, and the two adjacent bars in the result are the empty one.
    auto printed =
        tovik::runAndCollect("/usr/bin/printf", {"printf", "%s|", "a b", "$HOME", "*", "", "\xD0\xAF"}, roomy);
    ASSERT_TRUE(printed.has_value()) << printed.error().text;
    EXPECT_EQ(printed->standardOutput, "a b|$HOME|*||\xD0\xAF|");

    // The operand after the script becomes $0 in the shell.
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
    // A path that does not exist, a script without an execute bit and a folder. Each must come
    // back as an error, not as a child with a failing exit code.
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

// A signal handler may write only to objects of such a type.
volatile sig_atomic_t alarms = 0;

TEST(RunAndCollect, InterruptedReadingAndWaitingGoOn)
{
    // A handler without SA_RESTART makes read(), ppoll(), waitid() and
    // waitpid() fail with EINTR.
    struct sigaction onAlarm = {}, savedAction;
    onAlarm.sa_handler = [](int) { alarms = alarms + 1; };
    sigemptyset(&onAlarm.sa_mask);
    // The handler is installed before the timer starts and stays until the timer has stopped,
    // because the default action of SIGALRM would end the test process.
    ASSERT_EQ(::sigaction(SIGALRM, &onAlarm, &savedAction), 0);
    // The first alarm and each following one come after 2000 microseconds, so a script of about
    // 0.6 seconds meets a few hundred of them.
    itimerval every = {{0, 2000}, {0, 2000}}, stop = {}, savedTimer;
    ASSERT_EQ(::setitimer(ITIMER_REAL, &every, &savedTimer), 0);

    std::optional<tovik::ErrorOr<tovik::ChildOutput>> children[2];
    for (bool usePidfd : {true, false}) {
        tovik::ChildBounds bounds = roomy;
        bounds.usePidfd = usePidfd;
        // The script closes its output halfway: alarms in the first 0.3 seconds hit the reading,
        // those in the second hit the wait for the exit. Index 1 holds the run with a pidfd and
        // index 0 the one without.
        children[usePidfd].emplace(tovik::runAndCollect(
            "/bin/sh", {"sh", "-c", "printf a; sleep 0.3; printf b; exec >&-; sleep 0.3"}, bounds));
    }

    ::setitimer(ITIMER_REAL, &stop, nullptr);
    ::sigaction(SIGALRM, &savedAction, nullptr);
    ::setitimer(ITIMER_REAL, &savedTimer, nullptr);

    // Without an alarm nothing would have been interrupted and the checks below would prove
    // nothing.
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
        // Overrides whatever the case set; bounds is a copy, so the table stays as it is.
        bounds.usePidfd = GetParam();
        return tovik::runAndCollect("/bin/sh", {"sh", "-c", script}, bounds);
    }
};

// Whether every child of ours has been waited for.
void expectNoChildLeft()
{
    // waitpid returns 0 while a child still runs and its id if it has exited unreaped; only -1
    // with ECHILD means that none is left. Clearing errno keeps an old value from passing the
    // check.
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

TEST_P(Bounded, EveryChildEndsWithinItsBounds)
{
    // The values are the time allowed until the exit, the cap on output in bytes, and the grace
    // for the output to reach its end after the exit.
    const tovik::ChildBounds shortDeadline = {300ms, 1024, 200ms};
    const tovik::ChildBounds smallCap = {60s, 1024, 200ms};
    const tovik::ChildBounds longGrace = {60s, 1024, 60s};
    // The messages contain the numbers of the bounds above, so they have to change together.
    const std::string late = "run /bin/sh: no exit within 300 ms, killed";
    const std::string large = "run /bin/sh: more than 1024 bytes of output, killed";
    // The cap itself is allowed: 1024 bytes pass and 1025 do not. A background sleep inherits the
    // output pipe, so the pipe does not end with the shell. In the opposite case, a closed output
    // does not mean that the child has exited, and the deadline still applies.
    const BoundedCase cases[] = {
        {"never exits", "exec sleep 1000", shortDeadline, late, "", 0},
        {"waits for a child that never exits", "sleep 1000", shortDeadline, late, "", 0},
        {"closes its output and keeps running", "printf x; exec >&-; exec sleep 1000", shortDeadline, late, "", 0},
        {"prints without end", "exec yes", smallCap, large, "", 0},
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
        auto child = run(c.script, c.bounds);
        if (c.error) {
            ASSERT_FALSE(child.has_value()) << child->standardOutput;
            EXPECT_EQ(child.error().text, *c.error);
        } else {
            ASSERT_TRUE(child.has_value()) << child.error().text;
            EXPECT_TRUE(child->standardOutput == c.output) << child->standardOutput;
            expectExit(child->waitStatus, c.exitCode);
        }
        // Checked after errors too: a killed child must also have been waited for.
        expectNoChildLeft();
    }
}

TEST_P(Bounded, KillsEverythingTheChildStarted)
{
    // Here only the presence of an error counts, not its text, so an empty string is enough to ask
    // for one.
    const BoundedCase cases[] = {
        // The child and its own child are killed at the deadline.
        {"at the deadline", "sleep 1000 & exec sleep 1000", {300ms, 1024, 200ms}, "", "", 0},
        {"past the cap", "sleep 1000 & exec yes", {60s, 1024, 200ms}, "", "", 0},
        // The child has exited; its child holds the output past the grace.
        {"past the grace", "sleep 1000 & printf x", {60s, 1024, 200ms}, std::nullopt, "x", 0},
    };
    for (const BoundedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Inherited by the child and all it starts: the end of this pipe
        // shows when the last of them is gone.
        int ends[2];
        // Neither end is close-on-exec, so the write end passes to the shell and to whatever it
        // starts. The test relies on this.
        ASSERT_EQ(::pipe(ends), 0);
        auto child = run(c.script, c.bounds);
        ::close(ends[1]);
        EXPECT_EQ(child.has_value(), !c.error);
        // SIGKILL takes effect at once; the bound only keeps a survivor from
        // holding the test forever.
        pollfd end = {ends[0], POLLIN, 0};
        // Our own write end is closed by now, so a hang-up arrives once no descendant holds one.
        // poll reports it even though only POLLIN was asked for.
        EXPECT_EQ(::poll(&end, 1, 60000), 1);
        char byte;
        // Zero means the end of the pipe: nothing was written and no writer remains.
        EXPECT_EQ(::read(ends[0], &byte, 1), 0);
        ::close(ends[0]);
        expectNoChildLeft();
    }
}

// Each test runs once for each way of noticing the exit, and the suffix Pidfd or Ticks in its name
// tells which one failed.
INSTANTIATE_TEST_SUITE_P(Watches, Bounded, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Pidfd" : "Ticks"; });

} // namespace
