// The wallpaper store, end to end on real file systems: the wallpaper is
// replaced whole with mode 0644, a wallpaper that cannot be written is
// reported with the system's reason and the earlier one stays, a folder in
// its place is left alone, a missing backgrounds folder is no failure,
// another run's write is waited for, and what killed runs left is swept.
// Every step of the replacement failing, or the program killed at it, is
// tests/faults/wallpaper_write_test.cpp's.
#include "sample_picture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include <sys/stat.h>

using namespace tovik::test;
namespace fs = std::filesystem;

namespace {

// Nor is anything read: a photograph that would be refused is not even
// looked at.
TEST(WallpaperStore, MissingBackgroundsFolderIsNotAFailure)
{
    TestBoard board;
    board.remove("root/.local");
    board.remove("usr/local/tovik-wallpaper/original/wallpaper_input.jpg");
    ASSERT_EQ(::mkfifo(board.path("usr/local/tovik-wallpaper/original/wallpaper_input.jpg").c_str(), 0644), 0);
    BoardRun run = board.run();
    EXPECT_EQ(run.standardError, sampleReport(sampleBootLine));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(listFolder(run.root), std::vector<std::string>{});
}

const std::string wallpaperPath = "/root/.local/share/backgrounds/Tovik_Desktop_6.jpg";

TEST(WallpaperStore, OutputPathThatIsAFolderIsLeftAlone)
{
    TestBoard board;
    fs::create_directories(board.path("root/.local/share/backgrounds/Tovik_Desktop_6.jpg/inside"));
    BoardRun run = board.run();
    expectFailureAfterReport(run.standardError, "rename " + wallpaperPath + ": is a directory",
                             "tovik::WallpaperStore::replace", "src/boot/wallpaper_store.cpp");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(listFolder(run.root / ".local/share/backgrounds"),
              (std::vector<std::string>{".keep", "Tovik_Desktop_6.jpg"}));
    EXPECT_EQ(listFolder(run.root / TestBoard::wallpaper), std::vector<std::string>{"inside"});
}

struct WriteLimitCase {
    const char* name;
    friend void PrintTo(const WriteLimitCase& c, std::ostream* os) { *os << c.name; }
    std::string knob;   // the runner's setting that limits the write
    std::string reason; // as the report gives it
};

class WriteLimit : public testing::TestWithParam<WriteLimitCase> {};

// A wallpaper that cannot be written whole is reported with the system's
// reason, and the earlier one stays as it was.
TEST_P(WriteLimit, IsReportedAndKeepsTheEarlierWallpaper)
{
    TestBoard board;
    const std::string earlier(200000, 'e'); // leaves too little room on a 256 KiB disk
    board.write("root/.local/share/backgrounds/Tovik_Desktop_6.jpg", earlier);
    BoardRun run = board.run({}, {GetParam().knob});
    expectFailureAfterReport(run.standardError, "write " + wallpaperPath + ": " + GetParam().reason,
                             "tovik::{anonymous}::writeAll", "src/boot/wallpaper_store.cpp");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(readBytes(run.root / TestBoard::wallpaper), earlier);
    EXPECT_EQ(listFolder(run.root / ".local/share/backgrounds"),
              (std::vector<std::string>{".keep", "Tovik_Desktop_6.jpg"}));
}

INSTANTIATE_TEST_SUITE_P(
    Writes, WriteLimit,
    testing::Values(WriteLimitCase{"FullDisk", "BOARD_BACKGROUNDS_SIZE=256k", "no space left on device"},
                    // ulimit -f: the kernel's SIGXFSZ would end the run unreported.
                    WriteLimitCase{"FileSizeLimit", "BOARD_WRAPPER=prlimit --fsize=100000 --", "file too large"}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs killed between linking their file and renaming it leave a hidden
// file behind; the next run removes those, and only those.
TEST(WallpaperStore, LeftoversOfKilledRunsAreSwept)
{
    TestBoard board;
    const std::string folder = "root/.local/share/backgrounds/";
    for (const char* name : {".Tovik_Desktop_6.jpg.0123456789ab", ".Tovik_Desktop_6.jpg.ffffffffffff",
                             ".Tovik_Desktop_6.jpg.notours", ".Tovik_Desktop_6.jpg.0123456789abc", "other.jpg"})
        board.write(folder + name, "left");
    BoardRun run = board.run();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(listFolder(run.root / ".local/share/backgrounds"),
              (std::vector<std::string>{".Tovik_Desktop_6.jpg.0123456789abc", ".Tovik_Desktop_6.jpg.notours", ".keep",
                                        "Tovik_Desktop_6.jpg", "other.jpg"}));
}

// Another run in the middle of writing holds the folder: this one waits for
// it instead of sweeping its file away, then writes its own wallpaper.
TEST(WallpaperStore, ARunGoingOnIsNotDisturbed)
{
    TestBoard board;
    board.write("usr/local/bin/other-run", R"(#!/bin/sh
cd /root/.local/share/backgrounds || exit 70
flock . sh -c 'echo other > .Tovik_Desktop_6.jpg.aaaaaaaaaaaa; sleep 1;
               mv .Tovik_Desktop_6.jpg.aaaaaaaaaaaa Tovik_Desktop_6.jpg && touch other-run-renamed' &
while [ ! -e .Tovik_Desktop_6.jpg.aaaaaaaaaaaa ]; do sleep 0.05; done
exec "$@"
)",
                0755);
    BoardRun run = board.run({}, {"BOARD_WRAPPER=/usr/local/bin/other-run"});
    EXPECT_EQ(run.standardError, sampleReport(sampleBootLine));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(listFolder(run.root / ".local/share/backgrounds"),
              (std::vector<std::string>{".keep", "Tovik_Desktop_6.jpg", "other-run-renamed"}));
    EXPECT_EQ(readBytes(run.root / TestBoard::wallpaper).substr(0, 3), "\xFF\xD8\xFF"); // ours, written after
}

// A run that holds the folder and never lets go (stopped, or stuck in a
// dead file system) is waited for 10 seconds, not for ever: then the lock
// fails with the system's reason, and the earlier wallpaper stays.
TEST(WallpaperStore, AHeldLockIsWaitedForTenSecondsAtMost)
{
    TestBoard board;
    board.write("root/.local/share/backgrounds/Tovik_Desktop_6.jpg", "earlier");
    board.write("usr/local/bin/held", R"(#!/bin/sh
flock /root/.local/share/backgrounds sh -c 'touch /tmp/held; exec sleep 40' &
while [ ! -e /tmp/held ]; do sleep 0.05; done
"$@"
status=$?
kill $!
exit $status
)",
                0755);
    const auto start = std::chrono::steady_clock::now();
    BoardRun run = board.run({}, {"BOARD_WRAPPER=/usr/local/bin/held"});
    const auto took = std::chrono::steady_clock::now() - start;
    expectFailureAfterReport(run.standardError, "lock /root/.local/share/backgrounds: resource temporarily unavailable",
                             "tovik::{anonymous}::lockFolder", "src/boot/wallpaper_store.cpp");
    EXPECT_EQ(run.status, 2);
    EXPECT_GE(took, std::chrono::seconds(10));
    EXPECT_LT(took, std::chrono::seconds(30));
    EXPECT_EQ(readBytes(run.root / TestBoard::wallpaper), "earlier");
}

TEST(WallpaperStore, WallpaperReplacesTheEarlierOneWithMode0644)
{
    TestBoard board;
    board.write("root/.local/share/backgrounds/Tovik_Desktop_6.jpg", "earlier", 0600);
    BoardRun run = board.run();
    EXPECT_EQ(run.status, 0);
    fs::path wallpaper = run.root / TestBoard::wallpaper;
    EXPECT_EQ(fs::status(wallpaper).permissions(), static_cast<fs::perms>(0644));
    EXPECT_EQ(readBytes(wallpaper).substr(0, 3), "\xFF\xD8\xFF"); // a JPEG
    EXPECT_EQ(listFolder(run.root / ".local/share/backgrounds"),
              (std::vector<std::string>{".keep", "Tovik_Desktop_6.jpg"}));
}

} // namespace
