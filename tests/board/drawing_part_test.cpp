// The drawing part, end to end: the program loads it from beside itself, and
// one that is missing, damaged, not the drawing part or a drawing part of
// another build ends the run with the failure report and status 2, the
// earlier wallpaper kept. (That an
// unchanged boot does not load it is unchanged_boot_test's.)
#include "sample_picture.hpp"

#include <gtest/gtest.h>

#include <glob.h>

using namespace tovik::test;

namespace {

const std::string installedProgram = "/usr/local/bin/tovik-wallpaper";
const std::string installedPart = "/usr/local/bin/../" TOVIK_DRAWING_INSTALLED;

// A board with the program installed under /usr/local and `part` as its
// drawing part ("" for none).
struct InstalledBoard : TestBoard {
    explicit InstalledBoard(const std::string& part)
    {
        write("usr/local/bin/tovik-wallpaper", readBytes(TOVIK_BINARY), 0755);
        if (!part.empty())
            write("usr/local/" TOVIK_DRAWING_INSTALLED, part, 0644);
        write("root/.local/share/backgrounds/Tovik_Desktop_6.jpg", "the earlier wallpaper");
    }
    BoardRun runInstalled() const { return run({}, {"BOARD_PROGRAM=" + installedProgram}); }
};

// A shared object that is no drawing part: the C library's.
std::string someOtherObject()
{
    glob_t found{};
    std::string path;
    if (::glob("/usr/lib/*/libc.so.6", 0, nullptr, &found) == 0 && found.gl_pathc > 0)
        path = found.gl_pathv[0];
    ::globfree(&found);
    return readBytes(path);
}

struct PartCase {
    const char* name;
    friend void PrintTo(const PartCase& c, std::ostream* os) { *os << c.name; }
    std::string part;   // its bytes, "" for none
    std::string reason; // after "load PATH: "
};

class DrawingPart : public testing::TestWithParam<PartCase> {};

TEST_P(DrawingPart, ThatCannotDrawIsAFailure)
{
    const PartCase& c = GetParam();
    InstalledBoard board(c.part);
    BoardRun run = board.runInstalled();
    expectFailureAfterReport(run.standardError, "load " + installedPart + ": " + c.reason, "tovik::loadDrawingPart",
                             "src/boot/drawing_loader.cpp");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(readBytes(run.root / TestBoard::wallpaper), "the earlier wallpaper");
    EXPECT_EQ(listFolder(run.root / ".local/share/backgrounds"),
              (std::vector<std::string>{".keep", "Tovik_Desktop_6.jpg"}));
}

INSTANTIATE_TEST_SUITE_P(
    Parts, DrawingPart,
    testing::Values(
        PartCase{"Missing", "", installedPart + ": cannot open shared object file: No such file or directory"},
        PartCase{"NotAnObject", "not a shared object\n", installedPart + ": file too short"},
        PartCase{"AnotherObject", someOtherObject(), "not the drawing part"},
        PartCase{"OfAnotherBuild", readBytes(TOVIK_DRAWING_OF_ANOTHER_BUILD), "a drawing part of another build"}),
    [](const testing::TestParamInfo<PartCase>& info) { return info.param.name; });

} // namespace
