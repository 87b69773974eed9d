// A board without a battery-backed clock has NTP step the wall clock at
// boot, often while the picture is drawn (at the boot after an update, when
// the facts changed). A step forward by years or back by seconds, at any
// moment of the run, changes nothing: the run's bounds count monotonic time.
//
// libfaketime steps the clock of the program alone, at its Nth reading of
// the time. Which N fall inside the drawing depends on the library, so the
// test first finds them: with the monotonic clock stepped too, a step inside
// the image library's work runs past its deadline.
#include "image.hpp"
#include "simulated_board.hpp"

#include <gtest/gtest.h>

#include <glob.h>

#include <algorithm>
#include <filesystem>
#include <vector>

using namespace tovik::test;

namespace {

std::string faketimeLibrary()
{
    glob_t found{};
    std::string path;
    if (::glob("/usr/lib/*/faketime/libfaketime.so.1", 0, nullptr, &found) == 0 && found.gl_pathc > 0)
        path = found.gl_pathv[0];
    ::globfree(&found);
    return path;
}

struct SteppedRun {
    std::string standardError;
    int status;
    // Its pixels, none when none was written (its bytes also keep the record
    // of what drew it, libfaketime preloaded among it).
    std::vector<uint8_t> wallpaper;
};

// The sample board's run with its clock stepped by `step` (libfaketime's
// offset: "+5y", "-10") at its `at`th reading of the time; the monotonic
// clock steps too where `monotonicToo`.
SteppedRun steppedRun(const std::string& step, long at, bool monotonicToo)
{
    TestBoard board;
    std::string environment = "PATH=/usr/bin:/bin\nLD_PRELOAD=" + faketimeLibrary() + "\nFAKETIME=" + step +
        "\nFAKETIME_START_AFTER_NUMCALLS=" + std::to_string(at) +
        "\nFAKETIME_DONT_RESET=1\n"
        // NTP moves the clock, not the times files were changed; libfaketime
        // would shift those too, and fontconfig would take its cache for stale.
        "NO_FAKE_STAT=1\n";
    if (!monotonicToo)
        environment += "FAKETIME_DONT_FAKE_MONOTONIC=1\n";
    board.write("env", environment);
    BoardRun run = board.run();
    std::vector<uint8_t> wallpaper;
    if (std::filesystem::exists(run.root / TestBoard::wallpaper))
        wallpaper = readPixels(run.root / TestBoard::wallpaper).rgb;
    return {run.standardError, run.status, wallpaper};
}

#ifndef __aarch64__
bool stepsInsideTheDrawing(long at)
{
    SteppedRun run = steppedRun("+5y", at, true);
    return run.status == 2 && run.standardError.find(": time limit exceeded\n") != std::string::npos;
}

// About the first and the last reading of the time that fall inside the
// image library's work: found by halving, to within a thirty-second of the
// span, which is as near as the steps below need.
std::pair<long, long> drawingWindow()
{
    long inside = 0, below = 0;
    for (long at = 1; at <= (1L << 18) && !inside; at *= 4)
        (stepsInsideTheDrawing(at) ? inside : below) = at;
    if (!inside)
        return {0, 0};
    long above = inside * 2;
    while (stepsInsideTheDrawing(above))
        above *= 2;
    long first = inside, last = inside;
    const long near = std::max(1L, (above - below) / 32);
    while (first - below > near) {
        long middle = (below + first) / 2;
        (stepsInsideTheDrawing(middle) ? first : below) = middle;
    }
    while (above - last > near) {
        long middle = (last + above) / 2;
        (stepsInsideTheDrawing(middle) ? last : above) = middle;
    }
    return {first, last};
}
#endif

TEST(ClockStep, ChangesNothingAtAnyMomentOfTheDrawing)
{
    ASSERT_FALSE(faketimeLibrary().empty()) << "libfaketime is not installed";
    TestBoard plainBoard;
    BoardRun plain = plainBoard.run();
    ASSERT_EQ(plain.status, 0);
    const std::vector<uint8_t> picture = readPixels(plain.root / TestBoard::wallpaper).rgb;

#ifdef __aarch64__
    // On arm64 (as the suite runs it, under qemu-user) libfaketime steps the
    // wall clock but leaves the monotonic one alone, so the drawing's
    // readings cannot be found: steps spread over all the readings of a run
    // (a few thousand) stand in for them.
    const long first = 0, last = 0;
    const std::vector<long> moments = {1, 256, 1024, 4096};
#else
    auto [first, last] = drawingWindow();
    ASSERT_GT(first, 0) << "no reading of the time falls inside the drawing";
    const std::vector<long> moments = {1, first, first + (last - first) / 3, first + 2 * (last - first) / 3, last};
#endif
    for (long at : moments)
        for (const char* step : {"+5y", "-10"}) {
            SCOPED_TRACE(std::string("step ") + step + " at reading " + std::to_string(at) +
                         " (drawing: " + std::to_string(first) + " to " + std::to_string(last) + ")");
            SteppedRun run = steppedRun(step, at, false);
            EXPECT_EQ(run.standardError, plain.standardError);
            EXPECT_EQ(run.status, 0);
            EXPECT_TRUE(run.wallpaper == picture);
        }
}

} // namespace
