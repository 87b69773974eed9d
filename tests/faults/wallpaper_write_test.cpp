// The wallpaper is replaced, never damaged: whichever step of the
// replacement fails, the earlier wallpaper stays byte for byte (or, past the
// rename, the new one is whole), nothing else is left in the folder, and the
// run ends with the failure report naming the step, the path and the
// system's reason, and status 2. Whichever step the program is killed at,
// the wallpaper is the earlier one or the whole new one, and the next boot
// tidies the folder and draws it whole.
#include "fault_board.hpp"

#include <gtest/gtest.h>

#include <csignal>

using namespace tovik::test;
namespace fs = std::filesystem;

namespace {

const std::string earlierWallpaper = "the earlier wallpaper, not even a JPEG\n";

enum class Outcome { Earlier, New };

const std::string wallpaperPath = "/root/.local/share/backgrounds/Tovik_Desktop_6.jpg";

// How the run ends: its status, and for status 2 the failure report's
// text and the function it names.
struct Ending {
    int status;
    std::string text;
    std::string function;
};

const Ending succeeds = {0, "", ""};
const Ending killed = {128 + SIGKILL, "", ""};
Ending fails(const std::string& text, const std::string& function) { return {2, text, function}; }

struct WriteFault {
    const char* name;
    friend void PrintTo(const WriteFault& c, std::ostream* os) { *os << c.name; }
    // The -e inject= expressions, from a trace of an unfaulted run.
    std::function<std::vector<std::string>(const std::vector<TracedCall>&)> injections;
    Outcome outcome;
    Ending ending;
};

const Ending diskFull = fails("write " + wallpaperPath + ": no space left on device", "tovik::{anonymous}::writeAll");
const Ending writeError = fails("write " + wallpaperPath + ": input/output error", "tovik::{anonymous}::writeAll");
const Ending renameError = fails("rename " + wallpaperPath + ": input/output error", "tovik::WallpaperStore::replace");

// The hidden temporary file's creation (not the font library's own files,
// which it may write a cache of while the program draws).
bool createsTemporaryFile(const std::string& line)
{
    return line.find("O_EXCL") != std::string::npos && line.find("\".Tovik_Desktop_6.jpg.") != std::string::npos;
}

int temporaryFileOpen(const std::vector<TracedCall>& trace)
{
    return callNumber(trace, "openat", createsTemporaryFile);
}

// What is written to that file: the new wallpaper.
std::string imageWritePrefix(const std::vector<TracedCall>& trace)
{
    for (const TracedCall& call : trace)
        if (call.name == "openat" && createsTemporaryFile(call.line))
            return "write(" + call.line.substr(call.line.rfind("= ") + 2) + ",";
    return "no such write";
}

int imageWrites(const std::vector<TracedCall>& trace)
{
    const std::string prefix = imageWritePrefix(trace);
    int count = 0;
    for (const TracedCall& call : trace)
        count += call.name == "write" && call.line.starts_with(prefix);
    return count;
}

std::string nth(const char* syscall, int n, const char* error)
{
    return std::string(syscall) + ":error=" + error + ":when=" + std::to_string(n);
}

std::string killedAt(const char* syscall, int n)
{
    return std::string(syscall) + ":signal=KILL:when=" + std::to_string(n);
}

int firstImageWrite(const std::vector<TracedCall>& trace)
{
    const std::string prefix = imageWritePrefix(trace);
    return callNumber(trace, "write", [&](const std::string& line) { return line.starts_with(prefix); });
}

const WriteFault writeFaults[] = {
    {"FirstImageWriteFindsTheDiskFull",
     [](const auto& trace) { return std::vector{nth("write", firstImageWrite(trace), "ENOSPC")}; }, Outcome::Earlier,
     diskFull},
    {"LastImageWriteFails",
     [](const auto& trace) {
         int last = firstImageWrite(trace) + imageWrites(trace) - 1;
         return std::vector{nth("write", last, "EIO")};
     },
     Outcome::Earlier, writeError},
    {"EveryImageWriteFails",
     [](const auto& trace) {
         return std::vector{"write:error=EIO:when=" + std::to_string(firstImageWrite(trace)) + "+"};
     },
     Outcome::Earlier, writeError},
    {"TemporaryFileCannotBeCreated",
     [](const auto& trace) { return std::vector{nth("openat", temporaryFileOpen(trace), "EACCES")}; }, Outcome::Earlier,
     fails("create " + wallpaperPath + ": permission denied", "tovik::{anonymous}::createTempFile")},
    {"ModeCannotBeSet", [](const auto&) { return std::vector{nth("fchmod", 1, "EPERM")}; }, Outcome::Earlier,
     fails("chmod " + wallpaperPath + ": operation not permitted", "tovik::WallpaperStore::replace")},
    {"FileSyncFails", [](const auto&) { return std::vector{nth("fsync", 1, "EIO")}; }, Outcome::Earlier,
     fails("fsync " + wallpaperPath + ": input/output error", "tovik::WallpaperStore::replace")},
    {"RenameFails", [](const auto&) { return std::vector{std::string("renameat,renameat2,rename:error=EIO:when=1")}; },
     Outcome::Earlier, renameError},
    // The rename has happened: the new wallpaper is complete and in place,
    // but may not survive a power cut.
    {"DirectorySyncFails", [](const auto&) { return std::vector{nth("fsync", 2, "EIO")}; }, Outcome::New,
     fails("fsync /root/.local/share/backgrounds: input/output error", "tovik::WallpaperStore::replace")},
    // A hidden name that is taken is passed over for another.
    {"HiddenNameTaken",
     [](const auto& trace) { return std::vector{nth("openat", temporaryFileOpen(trace), "EEXIST")}; }, Outcome::New,
     succeeds},
    // Killed at each step: before the rename the earlier wallpaper stays,
    // after it the new one is whole.
    {"KilledAtTheFirstImageWrite",
     [](const auto& trace) { return std::vector{killedAt("write", firstImageWrite(trace))}; }, Outcome::Earlier,
     killed},
    {"KilledBeforeTheFileSync", [](const auto&) { return std::vector{killedAt("fsync", 1)}; }, Outcome::Earlier,
     killed},
    {"KilledBeforeTheRename", [](const auto&) { return std::vector{killedAt("renameat,renameat2,rename", 1)}; },
     Outcome::Earlier, killed},
    {"KilledAtTheDirectorySync", [](const auto&) { return std::vector{killedAt("fsync", 2)}; }, Outcome::New, killed},
};

class WallpaperWrite : public testing::TestWithParam<WriteFault> {};

TEST_P(WallpaperWrite, LeavesOneWholeWallpaper)
{
    if (!straceCanTrace())
        GTEST_SKIP() << "strace cannot trace here";
    TestBoard board;
    board.write("root/" + backgrounds + "/Tovik_Desktop_6.jpg", earlierWallpaper);
    std::vector<TracedCall> trace = traceRun(board, "openat,write,fchmod,fsync,renameat,renameat2,rename");
    ASSERT_GT(temporaryFileOpen(trace), 0);
    ASSERT_GE(imageWrites(trace), 1);

    BoardRun run = board.run({}, {injecting(GetParam().injections(trace))});
    const Ending& ending = GetParam().ending;
    if (ending.status == 2)
        expectFailureReport(run.standardError, referenceRun().standardError, ending.text, ending.function,
                            "src/boot/wallpaper_store.cpp");
    else
        EXPECT_EQ(run.standardError, referenceRun().standardError);
    EXPECT_EQ(run.status, ending.status);
    const std::string& complete = referenceRoot().at(TestBoard::wallpaper);
    EXPECT_TRUE(readBytes(run.root / TestBoard::wallpaper) ==
                (GetParam().outcome == Outcome::Earlier ? earlierWallpaper : complete));
    if (ending.status != killed.status) {
        EXPECT_EQ(listFolder(run.root / backgrounds), (std::vector<std::string>{".keep", "Tovik_Desktop_6.jpg"}));
        return;
    }
    // The next boot finds the folder as the kill left it, and leaves it tidy.
    board.remove("root");
    fs::copy(run.root, board.path("root"), fs::copy_options::recursive);
    BoardRun next = board.run();
    EXPECT_EQ(next.status, 0);
    EXPECT_TRUE(readBytes(next.root / TestBoard::wallpaper) == complete);
    EXPECT_EQ(listFolder(next.root / backgrounds), (std::vector<std::string>{".keep", "Tovik_Desktop_6.jpg"}));
}

INSTANTIATE_TEST_SUITE_P(Faults, WallpaperWrite, testing::ValuesIn(writeFaults),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
