// The wallpaper is replaced, never damaged: whichever step of the
// replacement fails, the earlier wallpaper stays byte for byte, nothing else
// is left in the folder, and the run ends with the failure report naming
// the step, the path and the system's reason, and status 2.
#include "fault_board.hpp"

#include <gtest/gtest.h>

using namespace tovik::test;

namespace {

const std::string earlierWallpaper = "the earlier wallpaper, not even a JPEG\n";

enum class Outcome { Earlier, New };

const std::string wallpaperPath = "/root/.local/share/backgrounds/Tovik_Desktop_6.jpg";

struct Failure {
    std::string text; // empty when the run succeeds
    std::string function;
};

struct WriteFault {
    const char* name;
    friend void PrintTo(const WriteFault& c, std::ostream* os) { *os << c.name; }
    // The -e inject= expressions, from a trace of an unfaulted run.
    std::function<std::vector<std::string>(const std::vector<TracedCall>&)> injections;
    Outcome outcome;
    Failure failure;
};

const Failure diskFull = {"write " + wallpaperPath + ": no space left on device", "tovik::{anonymous}::writeAll"};
const Failure writeError = {"write " + wallpaperPath + ": input/output error", "tovik::{anonymous}::writeAll"};
const Failure renameError = {"rename " + wallpaperPath + ": input/output error", "tovik::replaceWallpaper"};

bool toImage(const std::string& line) { return !line.starts_with("write(2,"); }

int imageWrites(const std::vector<TracedCall>& trace)
{
    int count = 0;
    for (const TracedCall& call : trace)
        count += call.name == "write" && toImage(call.line);
    return count;
}

std::string nth(const char* syscall, int n, const char* error)
{
    return std::string(syscall) + ":error=" + error + ":when=" + std::to_string(n);
}

int temporaryFileOpen(const std::vector<TracedCall>& trace)
{
    return callNumber(trace, "openat",
                      [](const std::string& line) { return line.find("O_TMPFILE") != std::string::npos; });
}

const WriteFault writeFaults[] = {
    {"FirstImageWriteFindsTheDiskFull",
     [](const auto& trace) { return std::vector{nth("write", callNumber(trace, "write", toImage), "ENOSPC")}; },
     Outcome::Earlier, diskFull},
    {"LastImageWriteFails",
     [](const auto& trace) {
         int last = callNumber(trace, "write", toImage) + imageWrites(trace) - 1;
         return std::vector{nth("write", last, "EIO")};
     },
     Outcome::Earlier, writeError},
    {"EveryImageWriteFails",
     [](const auto& trace) {
         return std::vector{"write:error=EIO:when=" + std::to_string(callNumber(trace, "write", toImage)) + "+"};
     },
     Outcome::Earlier, writeError},
    {"TemporaryFileCannotBeCreated",
     [](const auto& trace) { return std::vector{nth("openat", temporaryFileOpen(trace), "EACCES")}; },
     Outcome::Earlier,
     {"create " + wallpaperPath + ": permission denied", "tovik::{anonymous}::createTempFile"}},
    {"ModeCannotBeSet",
     [](const auto&) { return std::vector{nth("fchmod", 1, "EPERM")}; },
     Outcome::Earlier,
     {"chmod " + wallpaperPath + ": operation not permitted", "tovik::replaceWallpaper"}},
    {"FileSyncFails",
     [](const auto&) { return std::vector{nth("fsync", 1, "EIO")}; },
     Outcome::Earlier,
     {"fsync " + wallpaperPath + ": input/output error", "tovik::replaceWallpaper"}},
    {"LinkingTheFileFails",
     [](const auto&) { return std::vector{nth("linkat", 1, "ENOSPC")}; },
     Outcome::Earlier,
     {"link " + wallpaperPath + ": no space left on device", "tovik::{anonymous}::linkTempFile"}},
    {"RenameFails", [](const auto&) { return std::vector{std::string("renameat,renameat2,rename:error=EIO:when=1")}; },
     Outcome::Earlier, renameError},
    // The rename has happened: the new wallpaper is complete and in place,
    // but may not survive a power cut.
    {"DirectorySyncFails",
     [](const auto&) { return std::vector{nth("fsync", 2, "EIO")}; },
     Outcome::New,
     {"fsync /root/.local/share/backgrounds: input/output error", "tovik::replaceWallpaper"}},
    // File systems without unnamed files take the named temporary file.
    {"UnnamedFilesUnsupported",
     [](const auto& trace) { return std::vector{nth("openat", temporaryFileOpen(trace), "EOPNOTSUPP")}; },
     Outcome::New,
     {}},
    {"UnnamedFilesUnsupportedAndTheDiskFull",
     [](const auto& trace) {
         return std::vector{nth("openat", temporaryFileOpen(trace), "EOPNOTSUPP"),
                            "write:error=ENOSPC:when=" + std::to_string(callNumber(trace, "write", toImage)) + "+"};
     },
     Outcome::Earlier, diskFull},
    {"UnnamedFilesUnsupportedAndRenameFails",
     [](const auto& trace) {
         return std::vector{nth("openat", temporaryFileOpen(trace), "EOPNOTSUPP"),
                            std::string("renameat,renameat2,rename:error=EIO:when=1")};
     },
     Outcome::Earlier, renameError},
};

class WallpaperWrite : public testing::TestWithParam<WriteFault> {};

TEST_P(WallpaperWrite, LeavesOneWholeWallpaper)
{
    if (!straceCanTrace())
        GTEST_SKIP() << "strace cannot trace here";
    TestBoard board;
    board.write("root/" + backgrounds + "/Tovik_Desktop_6.jpg", earlierWallpaper);
    std::vector<TracedCall> trace = traceRun(board, "openat,write,fchmod,fsync,linkat,renameat,renameat2,rename");
    ASSERT_GT(temporaryFileOpen(trace), 0);
    ASSERT_GE(imageWrites(trace), 1);

    BoardRun run = board.run({}, {injecting(GetParam().injections(trace))});
    const Failure& failure = GetParam().failure;
    if (failure.text.empty()) {
        EXPECT_EQ(run.standardError, referenceRun().standardError);
        EXPECT_EQ(run.status, 0);
    } else {
        expectFailureReport(run.standardError, referenceRun().standardError, failure.text, failure.function,
                            "src/wallpaper_store.cpp");
        EXPECT_EQ(run.status, 2);
    }
    EXPECT_EQ(listFolder(run.root / backgrounds), (std::vector<std::string>{".keep", "Tovik_Desktop_6.jpg"}));
    std::string wallpaper = readBytes(run.root / TestBoard::wallpaper);
    if (GetParam().outcome == Outcome::Earlier)
        EXPECT_EQ(wallpaper, earlierWallpaper);
    else
        EXPECT_EQ(wallpaper, referenceRoot().at(TestBoard::wallpaper));
}

INSTANTIATE_TEST_SUITE_P(Faults, WallpaperWrite, testing::ValuesIn(writeFaults),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
