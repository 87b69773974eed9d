// The image library's lifetime, end to end, as a preloaded logger sees the
// program's calls into it: started once, each wand made and destroyed once,
// and the library stopped last, on every way out of the run, its own fatal
// error included.
#include "sample_picture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

using namespace tovik::test;
namespace fs = std::filesystem;

namespace {

struct LifecycleCase {
    const char* name;
    friend void PrintTo(const LifecycleCase& c, std::ostream* os) { *os << c.name; }
    std::string breakage; // "" for none, else what is broken on the board
    int status;
    std::vector<std::string> calls;
};

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

const std::vector<std::string> wands = {"MagickWandGenesis", "NewMagickWand", "NewDrawingWand", "NewPixelWand"};
// The photograph is read from the file the program opened and hashed; one
// it could not open goes to the library by path, for the library's report.
const std::vector<std::string> start = concat({wands, {"MagickReadImageFile"}});
const std::vector<std::string> startByPath = concat({wands, {"MagickReadImage"}});
const std::vector<std::string> drawing = {
    "PixelSetColor",  "DrawSetFont",      "DrawSetFontSize", "DrawSetFillColor", "DrawSetTextAntialias",
    "DrawAnnotation", "DrawAnnotation",   "DrawAnnotation",  "DrawAnnotation",   "DrawAnnotation",
    "PixelSetColor",  "DrawSetFillColor", "DrawAnnotation",  "MagickDrawImage"};
const std::vector<std::string> failure = {"MagickGetException", "MagickClearException"};
const std::vector<std::string> writing = {"MagickSetImageFormat", "MagickGetImageBlob"};
const std::vector<std::string> shutdown = {"DestroyPixelWand", "DestroyDrawingWand", "DestroyMagickWand",
                                           "MagickWandTerminus"};

class LibraryLifecycle : public testing::TestWithParam<LifecycleCase> {};

// The calls into the image library, in order, as a preloaded logger sees
// them: each wand is destroyed once and the library stopped last, on every
// way out.
TEST_P(LibraryLifecycle, EveryWayOutStopsTheLibraryOnce)
{
    const LifecycleCase& c = GetParam();
    TestBoard board;
    std::string environment = "PATH=/usr/bin\nLD_PRELOAD=" TOVIK_MAGICK_CALL_LOG "\n"
                              "TOVIK_CALL_LOG=/run/tovik-test/export/calls\n";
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
    fs::path log = run.root.parent_path() / "export/calls";
    std::vector<std::string> calls;
    if (fs::exists(log)) {
        std::istringstream lines(readBytes(log));
        for (std::string line; std::getline(lines, line);)
            calls.push_back(line);
    }
    EXPECT_EQ(calls, c.calls);
    if (c.breakage == "fatal") {
        // The library raises its fatal error inside the drawing: it is
        // stopped where it stands, the wallpaper is left alone.
        expectFailureAfterReport(run.standardError, "EXCEPTION_FATAL_ERROR: time limit exceeded `Operation canceled'",
                                 "tovik::{anonymous}::endRunOnFatalError", "src/image_library.cpp");
        EXPECT_EQ(listFolder(run.root / ".local/share/backgrounds"), std::vector<std::string>{".keep"});
    }
    if (c.breakage == "font") {
        // ImageMagick 7 reports the font itself.
        expectFailureAfterReport(run.standardError,
                                 byImageMagick("ERROR_DRAW: non-conforming drawing primitive definition `text' @ "
                                               "error/draw.c/RenderMVGContent/<line>",
                                               "ERROR_TYPE: unable to read font `/etc/hostname' @ "
                                               "error/annotate.c/RenderFreetype/<line>"),
                                 "tovik::ImageLibrary::draw", "src/image_library.cpp");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, LibraryLifecycle,
    testing::Values(LifecycleCase{"NormalEnd", "", 0, concat({start, drawing, writing, shutdown})},
                    LifecycleCase{"PhotoUnreadable", "photo", 2, concat({startByPath, failure, shutdown})},
                    LifecycleCase{"DrawingFails", "font", 2, concat({start, drawing, failure, shutdown})},
                    LifecycleCase{"FatalLibraryError", "fatal", 2, concat({start, drawing, {"MagickWandTerminus"}})},
                    LifecycleCase{"FactMissing", "version", 2, {}}),
    [](const testing::TestParamInfo<LifecycleCase>& info) { return info.param.name; });

} // namespace
