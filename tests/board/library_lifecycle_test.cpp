// The image library's lifetime, end to end, as a preloaded logger sees the
// program's calls into it: what the library requires of a program (started
// once before anything else, every wand destroyed once, stopped last), on
// every way out of the run, its own fatal error included; and a library
// stuck where it reports no progress is ended at the work's deadline.
#include "sample_picture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>

using namespace tovik::test;
namespace fs = std::filesystem;

namespace {

const std::string photoPath = "/usr/local/tovik-wallpaper/original/wallpaper_input.jpg";

struct LifecycleCase {
    const char* name;
    friend void PrintTo(const LifecycleCase& c, std::ostream* os) { *os << c.name; }
    std::string breakage; // "" for none, else what is broken on the board
    int status;
    bool libraryStarted = true;
};

// The calls the logger saw, one "NAME" or "NAME ADDRESS" a line.
std::vector<std::string> loggedCalls(const BoardRun& run)
{
    std::vector<std::string> calls;
    fs::path log = run.root.parent_path() / "export/calls";
    if (fs::exists(log)) {
        std::istringstream lines(readBytes(log));
        for (std::string line; std::getline(lines, line);)
            calls.push_back(line);
    }
    return calls;
}

// What the library requires: started once, before any wand; every wand made
// is destroyed once, while the library runs; stopped once, last.
void expectLibraryLifetime(const std::vector<std::string>& calls)
{
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.front(), "MagickWandGenesis");
    EXPECT_EQ(calls.back(), "MagickWandTerminus");
    std::map<std::string, int> wands; // by kind and address: made minus destroyed
    for (size_t i = 1; i + 1 < calls.size(); ++i) {
        const std::string& call = calls[i];
        SCOPED_TRACE(call);
        EXPECT_NE(call, "MagickWandGenesis");
        EXPECT_NE(call, "MagickWandTerminus");
        const size_t space = call.find(' ');
        ASSERT_NE(space, std::string::npos);
        const std::string name = call.substr(0, space), address = call.substr(space + 1);
        if (name.starts_with("New")) {
            EXPECT_EQ(wands[name.substr(3) + address]++, 0) << "made twice";
        } else {
            ASSERT_TRUE(name.starts_with("Destroy"));
            EXPECT_EQ(wands[name.substr(7) + address]--, 1) << "destroyed without being made, or twice";
        }
    }
    for (const auto& [wand, left] : wands)
        EXPECT_EQ(left, 0) << wand << " was never destroyed";
    // The image, the drawing and the colour.
    EXPECT_EQ(wands.size(), 3u);
}

std::string loggerEnvironment()
{
    return "PATH=/usr/bin\nLD_PRELOAD=" TOVIK_MAGICK_CALL_LOG "\nTOVIK_CALL_LOG=/run/tovik-test/export/calls\n";
}

class LibraryLifecycle : public testing::TestWithParam<LifecycleCase> {};

TEST_P(LibraryLifecycle, EveryWayOutStopsTheLibraryOnceLast)
{
    const LifecycleCase& c = GetParam();
    TestBoard board;
    std::string environment = loggerEnvironment();
    if (c.breakage == "photo")
        board.remove("usr/local/tovik-wallpaper/original/wallpaper_input.jpg");
    if (c.breakage == "version")
        board.remove("usr/local/tovik-os-version");
    if (c.breakage == "font") {
        // A font that is no font makes the drawing itself fail.
        board.write("etc/tovik-test-magick/type.xml",
                    "<?xml version=\"1.0\"?>\n<typemap>\n  <type name=\"Arial-Bold\" family=\"Arial\" style=\"Normal\" "
                    "weight=\"700\" stretch=\"Normal\" glyphs=\"/etc/hostname\"/>\n</typemap>\n");
        environment += "MAGICK_CONFIGURE_PATH=/etc/tovik-test-magick\n";
    }
    if (c.breakage == "fatal")
        environment += "TOVIK_FATAL_AT=MagickDrawImage\n";
    board.write("env", environment);
    BoardRun run = board.run({}, {"BOARD_EXPORT=1", "BOARD_BIND=" TOVIK_MAGICK_CALL_LOG});
    EXPECT_EQ(run.status, c.status);
    const std::vector<std::string> calls = loggedCalls(run);
    if (!c.libraryStarted)
        EXPECT_EQ(calls, std::vector<std::string>{});
    else if (c.breakage == "fatal")
        // The library raises its fatal error inside the drawing: it is
        // stopped where it stands, its wands with it.
        EXPECT_EQ(calls.back(), "MagickWandTerminus");
    else
        expectLibraryLifetime(calls);
    if (c.breakage == "fatal") {
        expectFailureAfterReport(run.standardError, "EXCEPTION_FATAL_ERROR: time limit exceeded `Operation canceled'",
                                 "tovik::{anonymous}::endRunOnFatalError", "src/drawing/image_library.cpp");
        EXPECT_EQ(listFolder(run.root / ".local/share/backgrounds"), std::vector<std::string>{".keep"});
    }
    if (c.breakage == "font") {
        // ImageMagick 7 reports the font itself.
        expectFailureAfterReport(run.standardError,
                                 byImageMagick("ERROR_DRAW: non-conforming drawing primitive definition `text' @ "
                                               "error/draw.c/RenderMVGContent/<line>",
                                               "ERROR_TYPE: unable to read font `/etc/hostname' @ "
                                               "error/annotate.c/RenderFreetype/<line>"),
                                 "tovik::drawPicture", "src/drawing/drawing.cpp");
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, LibraryLifecycle,
                         testing::Values(LifecycleCase{"NormalEnd", "", 0},
                                         LifecycleCase{"PhotoUnreadable", "photo", 2},
                                         LifecycleCase{"DrawingFails", "font", 2},
                                         LifecycleCase{"FatalLibraryError", "fatal", 2},
                                         LifecycleCase{"FactMissing", "version", 2, false}),
                         [](const testing::TestParamInfo<LifecycleCase>& info) { return info.param.name; });

// A decoder stuck in its own loop, calling nothing back: no cooperation is
// needed for the run to end at the work's deadline, with the failure report
// of the step under way and status 2, the earlier wallpaper kept.
TEST(LibraryLifecycle, AStuckDecoderEndsAtTheDeadline)
{
    TestBoard board;
    const std::string earlier = "the earlier wallpaper";
    board.write("root/.local/share/backgrounds/Tovik_Desktop_6.jpg", earlier);
    board.write("env", loggerEnvironment() + "TOVIK_HANG_AT=MagickReadImageBlob\n");
    const auto start = std::chrono::steady_clock::now();
    BoardRun run = board.run({}, {"BOARD_EXPORT=1", "BOARD_BIND=" TOVIK_MAGICK_CALL_LOG});
    const auto took = std::chrono::steady_clock::now() - start;
    expectFailureAfterReport(run.standardError, "read " + photoPath + ": time limit exceeded", "tovik::readPhotograph",
                             "src/drawing/photograph_reading.cpp");
    EXPECT_EQ(run.status, 2);
    // Not before the deadline; after it, only as late as starting the run.
    EXPECT_GE(took, std::chrono::seconds(30));
    EXPECT_EQ(readBytes(run.root / TestBoard::wallpaper), earlier);
    EXPECT_EQ(listFolder(run.root / ".local/share/backgrounds"),
              (std::vector<std::string>{".keep", "Tovik_Desktop_6.jpg"}));
}

} // namespace

namespace {

// The run's memory is bounded by the kernel, whoever asks for it: an
// allocation past what a 512 MB board can spare fails where it is made, and
// the run ends in the failure report, status 2, the earlier wallpaper kept,
// instead of growing until the out-of-memory killer ends it or another
// process. (Not under AddressSanitizer, whose shadow memory the limit would
// count, nor under user-mode emulation, which keeps the limit for itself.)
TEST(LibraryLifecycle, MemoryPastTheBoundIsRefusedWhereItIsAskedFor)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__aarch64__)
    GTEST_SKIP() << "the data limit is not the program's here";
#endif
    TestBoard board;
    const std::string earlier = "the earlier wallpaper";
    board.write("root/.local/share/backgrounds/Tovik_Desktop_6.jpg", earlier);
    board.write("env", loggerEnvironment() + "TOVIK_HOG_AT=MagickReadImageBlob\n");
    BoardRun run = board.run({}, {"BOARD_EXPORT=1", "BOARD_BIND=" TOVIK_MAGICK_CALL_LOG});
    expectFailureAfterReport(run.standardError, "cannot allocate memory", "tovik::{anonymous}::drawWithin",
                             "src/drawing/drawing_part.cpp");
    EXPECT_EQ(run.status, 2);
    EXPECT_LE(run.peakKiB, 256 * 1024);
    EXPECT_EQ(readBytes(run.root / TestBoard::wallpaper), earlier);
}

} // namespace
