// A boot whose facts, photograph and font are those of the boot before
// draws and writes nothing: the wallpaper already shows that picture. Any
// change, or a wallpaper that is no longer the one written, draws anew.
#include "boot/board_facts.hpp"
#include "boot/facts_picture.hpp"
#include "boot/picture_key.hpp"
#include "boot/record_segments.hpp"
#include "common/content_hash.hpp"
#include "common/dependency_record.hpp"
#include "common/limits.hpp"
#include "common/picture.hpp"
#include "image.hpp"
#include "simulated_board.hpp"

#include <gtest/gtest.h>

#include <glob.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>

using namespace tovik::test;
namespace fs = std::filesystem;

namespace {

const std::string wallpaperPath = "/root/.local/share/backgrounds/Tovik_Desktop_6.jpg";

const std::string liberationBold = TOVIK_BOLD_FONT;
const std::string dejaVuBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// Where the program finds the type map that gives "Arial-Bold" its font.
enum class Layout {
    // On a folder the environment names, with a face of the board's own
    // (DejaVu Sans Bold, here) so that a test can change it.
    typeMapNamedByTheEnvironment,
    // Installed under /usr/local as the package lays it out: the drawing
    // part and the type map where the program looks for them, and no
    // variable naming a folder.
    installed,
};

// A board set up as the service runs the program, with a second photograph
// to change to.
struct KeyedBoard : TestBoard {
    explicit KeyedBoard(Layout layout = Layout::typeMapNamedByTheEnvironment)
    {
        writePhoto(path("usr/local/other-photo.jpg"), 1920, 1080);
        if (layout == Layout::installed) {
            write("usr/local/bin/tovik-wallpaper", readBytes(TOVIK_BINARY), 0755);
            write("usr/local/" TOVIK_DRAWING_INSTALLED, readBytes(TOVIK_DRAWING_PART), 0644);
            write("usr/local/share/tovik-wallpaper/ImageMagick/type.xml", readBytes(TOVIK_TYPE_MAP));
            write("env", "PATH=/usr/bin:/bin\nHOME=/root\n");
            layoutKnobs = {"BOARD_PROGRAM=/usr/local/bin/tovik-wallpaper"};
            return;
        }
        std::string typeMap = readBytes(TOVIK_TYPE_MAP);
        typeMap.replace(typeMap.find(liberationBold), liberationBold.size(), "/usr/local/fonts/face.ttf");
        write("etc/tovik-test-magick/type.xml", typeMap);
        write("usr/local/fonts/face.ttf", readBytes(dejaVuBold));
        write("env", "PATH=/usr/bin:/bin\nHOME=/root\nMAGICK_CONFIGURE_PATH=/etc/tovik-test-magick\n");
    }

    BoardRun boot() const { return run({}, layoutKnobs); }

    // Runs `script` in the board in the program's place; "$@" in it runs
    // the program. `knobs` are more of the runner's settings.
    BoardRun runScript(const std::string& script, std::vector<std::string> knobs = {}) const
    {
        write("usr/local/bin/boot", "#!/bin/sh\nw=" + wallpaperPath + "\nexport=/run/tovik-test/export\n" + script,
              0755);
        knobs.insert(knobs.end(), {"BOARD_EXPORT=1", "BOARD_WRAPPER=/usr/local/bin/boot"});
        knobs.insert(knobs.end(), layoutKnobs.begin(), layoutKnobs.end());
        return run({}, knobs);
    }

    std::vector<std::string> layoutKnobs;
};

// The first boot, then `change`, then the second boot, with the wallpaper's
// inode, modification time and size after each boot.
const std::string twoBoots = R"(
"$@" 2> $export/first-stderr || exit 99
stat -c '%i %.9Y %s' $w > $export/after-first
CHANGE
"$@"
status=$?
stat -c '%i %.9Y %s' $w > $export/after-second 2>/dev/null
exit $status
)";

std::string withChange(std::string script, const std::string& change)
{
    script.replace(script.find("CHANGE"), 6, change);
    return script;
}

std::string exported(const BoardRun& run, const std::string& name)
{
    return readBytes(run.root.parent_path() / "export" / name);
}

// Whether the second boot wrote the wallpaper anew: a new file, a new inode.
bool secondBootWrote(const BoardRun& run)
{
    std::istringstream first(exported(run, "after-first")), second(exported(run, "after-second"));
    std::string firstInode, secondInode;
    first >> firstInode;
    second >> secondInode;
    return firstInode != secondInode;
}

class UnchangedBootLaidOut : public testing::TestWithParam<Layout> {};

TEST_P(UnchangedBootLaidOut, DrawsAndWritesNothing)
{
    KeyedBoard board(GetParam());
    BoardRun run = board.runScript(withChange(twoBoots, ":"));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.standardError, exported(run, "first-stderr"));
    EXPECT_EQ(run.standardError, sampleReport("ОС загружена с eMMC (HS200 | 200 MHz)"));
    // The same file, untouched: same inode, modification time and size.
    EXPECT_EQ(exported(run, "after-second"), exported(run, "after-first"));

    KeyedBoard fresh(GetParam());
    EXPECT_TRUE(readPixels(run.root / TestBoard::wallpaper).rgb ==
                readPixels(fresh.boot().root / TestBoard::wallpaper).rgb);
}

INSTANTIATE_TEST_SUITE_P(Layouts, UnchangedBootLaidOut,
                         testing::Values(Layout::typeMapNamedByTheEnvironment, Layout::installed),
                         [](const auto& info) {
                             return info.param == Layout::installed ? "Installed" : "TypeMapNamedByTheEnvironment";
                         });

// The first file that `pattern` matches.
fs::path firstMatch(const std::string& pattern)
{
    glob_t found{};
    fs::path path;
    if (::glob(pattern.c_str(), 0, nullptr, &found) == 0 && found.gl_pathc > 0)
        path = found.gl_pathv[0];
    ::globfree(&found);
    if (path.empty())
        throw std::runtime_error("nothing matches " + pattern);
    return path;
}

// A shared object as another build of the same code would be: the same
// bytes but for the linker's build ID (the GNU note's descriptor).
std::string anotherBuild(std::string object)
{
    const std::string noteStart("\x04\0\0\0\x14\0\0\0\x03\0\0\0GNU\0", 16);
    size_t at = object.find(noteStart);
    if (at == std::string::npos)
        throw std::runtime_error("no build ID");
    object[at + noteStart.size()] ^= 0x5A;
    return object;
}

// Puts on the board another build of the JPEG coder (with its libtool file
// pointing at it) and of the JPEG codec library, for a change to use.
void placeOtherJpegBuilds(const TestBoard& board)
{
    fs::path coder = firstMatch("/usr/lib/*/ImageMagick-*/modules-*/coders/jpeg.so");
    board.write("usr/local/coders/jpeg.so", anotherBuild(readBytes(coder)), 0755);
    std::string libtool = readBytes(fs::path(coder).replace_extension(".la"));
    size_t libdir = libtool.find("\nlibdir='");
    libtool.replace(libdir, libtool.find('\n', libdir + 1) - libdir, "\nlibdir='/usr/local/coders'");
    board.write("usr/local/coders/jpeg.la", libtool);
    board.write("usr/local/codec/libjpeg.so.62", anotherBuild(readBytes(firstMatch("/usr/lib/*/libjpeg.so.62"))), 0755);
}

// Puts the JPEG codec library, as it is, where the boots load it from, and
// another build of it beside, for a change to put in its place.
void placeJpegCodecAndItsUpgrade(const TestBoard& board)
{
    const std::string codec = readBytes(firstMatch("/usr/lib/*/libjpeg.so.62"));
    board.write("usr/local/codec/libjpeg.so.62", codec, 0755);
    board.write("usr/local/upgrade/libjpeg.so.62", anotherBuild(codec), 0755);
}

// Installs the program under /usr/local, its drawing part where it looks for
// it, and another build of the drawing part beside.
void installWithAnotherDrawingPart(const TestBoard& board)
{
    board.write("usr/local/bin/tovik-wallpaper", readBytes(TOVIK_BINARY), 0755);
    const std::string part = readBytes(TOVIK_DRAWING_PART);
    board.write("usr/local/" TOVIK_DRAWING_INSTALLED, part, 0644);
    board.write("usr/local/upgrade/drawing.so", anotherBuild(part), 0644);
}

struct Change {
    const char* name;
    friend void PrintTo(const Change& c, std::ostream* os) { *os << c.name; }
    std::string command;                         // between the two boots
    bool changesThePicture;                      // else the second boot only restores the picture of the first
    void (*prepare)(const TestBoard&) = nullptr; // before both boots
    std::string before = {};                     // in the script, before both boots
    std::vector<std::string> knobs = {};         // the runner's
};

class ChangedBoot : public testing::TestWithParam<Change> {};

// The second boot draws anew, and its wallpaper is exactly what a board
// that had the change from the start draws.
TEST_P(ChangedBoot, DrawsAnew)
{
    const Change& c = GetParam();
    KeyedBoard board;
    if (c.prepare)
        c.prepare(board);
    BoardRun run = board.runScript(c.before + withChange(twoBoots, c.command), c.knobs);
    ASSERT_EQ(run.status, 0) << run.standardError;
    EXPECT_TRUE(secondBootWrote(run)) << "the wallpaper was not written anew";

    KeyedBoard fresh;
    if (c.prepare)
        c.prepare(fresh);
    BoardRun freshRun =
        fresh.runScript(c.before + (c.changesThePicture ? c.command + "\nexec \"$@\"\n" : "exec \"$@\"\n"), c.knobs);
    ASSERT_EQ(freshRun.status, 0);
    EXPECT_EQ(run.standardError, freshRun.standardError);
    // The same picture; the record of what it was drawn with names this
    // board's own files.
    EXPECT_TRUE(readPixels(run.root / TestBoard::wallpaper).rgb ==
                readPixels(freshRun.root / TestBoard::wallpaper).rgb);
}

INSTANTIATE_TEST_SUITE_P(
    Boots, ChangedBoot,
    testing::Values(
        Change{"Version", "echo 1.4.3 > /usr/local/tovik-os-version", true},
        Change{"Frequency", "printf '2.0 GHz\\0' > /proc/device-tree/tovik-freq", true},
        Change{"Pinout", "echo 'TVK-40 rev C' > /etc/tovik-control/tovik-pinout", true},
        Change{"MMCReport", "sed -i 's/HS200/HS400/' /sys/kernel/debug/mmc1/ios", true},
        Change{"RootDevice", "sed -i 's/mmcblk1p1/mmcblk0p1/' /proc/self/mountinfo", true},
        Change{"Photograph", "cp /usr/local/other-photo.jpg /usr/local/tovik-wallpaper/original/wallpaper_input.jpg",
               true},
        Change{"FontMap",
               "sed -i 's#/usr/local/fonts/face.ttf#" + liberationBold + "#' /etc/tovik-test-magick/type.xml", true},
        Change{"FontPolicy",
               "printf '<policymap><policy domain=\"system\" name=\"font\" value=\"" + liberationBold +
                   "\"/></policymap>' > /etc/tovik-test-magick/policy.xml",
               true},
        // Another face in the same file, of the same size and time.
        Change{"FontFileSameSizeAndTime",
               "f=/usr/local/fonts/face.ttf; touch -r $f /tmp/when\n"
               "{ cat " +
                   liberationBold + "; head -c $(($(stat -c %s $f) - $(stat -c %s " + liberationBold +
                   "))) /dev/zero; } > /tmp/face.ttf\n"
                   "cat /tmp/face.ttf > $f; touch -r /tmp/when $f",
               true},
        // Another build of the JPEG coder and of the codec library beneath
        // it: the same code but for the linker's build ID.
        Change{"JpegCoder", "export MAGICK_CODER_MODULE_PATH=/usr/local/coders", true, placeOtherJpegBuilds},
        Change{"JpegCodecLibrary", "export LD_LIBRARY_PATH=/usr/local/codec", true, placeOtherJpegBuilds},
        // The library upgraded where it is: a shared object replaced. Placed
        // a few seconds before the first boot, as a package's files are, so
        // that its record says how the file was seen, and the file is seen
        // otherwise after.
        Change{"CodecLibraryReplaced", "cp /usr/local/upgrade/libjpeg.so.62 /usr/local/codec/", false,
               placeJpegCodecAndItsUpgrade, "export LD_LIBRARY_PATH=/usr/local/codec\nsleep 3.1\n"},
        // Configuration appearing where the library looks, earlier or later
        // on its path, that changes nothing drawn.
        Change{"TypeMapAppearsEarlier",
               "mkdir -p /root/.config/ImageMagick && printf '<typemap/>' > /root/.config/ImageMagick/type.xml", false},
        Change{"PolicyAppears", "printf '<policymap/>' > /etc/tovik-test-magick/policy.xml", false},
        Change{"SteeringVariableSet", "export MAGICK_THREAD_LIMIT=1", false},
        Change{"DrawingPartReplaced",
               "cp /usr/local/upgrade/drawing.so /usr/local/" TOVIK_DRAWING_INSTALLED,
               false,
               installWithAnotherDrawingPart,
               "",
               {"BOARD_PROGRAM=/usr/local/bin/tovik-wallpaper"}},
        Change{"WallpaperReplaced", "cp /usr/local/other-photo.jpg $w.new && mv $w.new $w", false},
        // One byte made another: an "x" where there is none, else a "y" (the
        // record's paths hold many an "x").
        Change{"WallpaperEditedInPlace",
               "b=x; [ \"$(dd if=$w bs=1 skip=1000 count=1 2>/dev/null)\" = x ] && b=y\n"
               "printf $b | dd of=$w bs=1 seek=1000 conv=notrunc 2>/dev/null",
               false},
        Change{"WallpaperRemoved", "rm $w", false}),
    [](const auto& info) { return std::string(info.param.name); });

// What an unchanged boot does not map: neither the drawing part nor any code
// of the image library's, its codecs' or fontconfig's, and no configuration
// of theirs is read. Of the objects its record lists it reads at most the
// notes (the build IDs of those seen otherwise than recorded), never maps
// them.
TEST(UnchangedBoot, MapsNoImageLibraryCode)
{
    if (!straceCanTrace())
        GTEST_SKIP() << "strace cannot trace here";
    KeyedBoard board(Layout::installed);
    BoardRun run = board.runScript(R"(
"$@" || exit 99
stat -c '%i' $w > $export/before
# A sanitized build's leak check cannot stop a traced process.
ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -f -e trace=openat,mmap -o $export/trace "$@"; status=$?
stat -c '%i' $w > $export/after
exit $status
)");
    ASSERT_EQ(run.status, 0) << run.standardError;
    EXPECT_EQ(exported(run, "before"), exported(run, "after"));
    // Each process's descriptors, by the file they were opened on.
    std::map<std::string, std::string> opened;
    std::vector<std::string> mapped;
    std::istringstream trace(exported(run, "trace"));
    for (std::string line; std::getline(trace, line);) {
        const std::string pid = line.substr(0, line.find(' '));
        const size_t quote = line.find('"'), result = line.rfind("= ");
        if (line.find(" openat(") != std::string::npos && quote != std::string::npos && result != std::string::npos)
            opened[pid + " " + line.substr(result + 2, line.find(' ', result + 2) - result - 2)] =
                line.substr(quote + 1, line.find('"', quote + 1) - quote - 1);
        if (line.find(" mmap(") != std::string::npos) {
            // mmap(ADDRESS, LENGTH, PROTECTION, FLAGS, FD, OFFSET)
            std::istringstream fields(line.substr(line.find('(') + 1));
            std::string field;
            for (int i = 0; i < 5 && std::getline(fields, field, ','); ++i) {}
            field.erase(0, field.find_first_not_of(' '));
            if (field != "-1")
                mapped.push_back(opened[pid + " " + field]);
        }
    }
    EXPECT_FALSE(mapped.empty()) << "nothing mapped: is the trace there?";
    for (const std::string& path : mapped)
        for (const char* part : {"Magick", "drawing.so", "libjpeg", "liblcms", "libfontconfig", "libfreetype", "libpng",
                                 "libtiff", "libwebp", "libgomp", "fontconfig", "/etc/fonts"})
            EXPECT_EQ(path.find(part), std::string::npos) << path;
}

// An attribute that is not ours, ours for another picture, or the earlier
// releases' (the hashes in hex digits) vouches for nothing.
TEST(UnchangedBoot, ForeignAttributeDrawsAnew)
{
    KeyedBoard reference;
    BoardRun referenceRun = reference.run();
    std::string drawn = readBytes(referenceRun.root / TestBoard::wallpaper);

    for (std::string value :
         {std::string("something else"), std::string("picture-2 ") + std::string(32, '\0'),
          std::string("tovik-wallpaper-picture-1 00000000000000000000000000000000 00000000000000000000000000000000")}) {
        SCOPED_TRACE(value);
        KeyedBoard board;
        board.write("root/.local/share/backgrounds/Tovik_Desktop_6.jpg", drawn);
        ASSERT_EQ(::setxattr(board.path("root/.local/share/backgrounds/Tovik_Desktop_6.jpg").c_str(),
                             "user.tovik-wallpaper.picture", value.data(), value.size(), 0),
                  0);
        BoardRun run = board.runScript(R"(
stat -c '%i' $w > $export/before
"$@"; status=$?
stat -c '%i' $w > $export/after
exit $status
)");
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(exported(run, "before"), exported(run, "after"));
        EXPECT_TRUE(readPixels(run.root / TestBoard::wallpaper).rgb ==
                    readPixels(referenceRun.root / TestBoard::wallpaper).rgb);
    }
}

// `jpeg` without the record segments the program put after its JFIF header.
std::string withoutRecord(const std::string& jpeg)
{
    auto byte = [&](size_t at) { return static_cast<unsigned char>(jpeg[at]); };
    const size_t start = 4 + (byte(4) << 8 | byte(5));
    size_t at = start;
    while (at + 4 <= jpeg.size() && byte(at) == 0xFF && byte(at + 1) == 0xEF)
        at += 2 + (byte(at + 2) << 8 | byte(at + 3));
    return jpeg.substr(0, start) + jpeg.substr(at);
}

// The picture the sample board's facts make, as the program keys it.
tovik::Picture samplePicture(const TestBoard& board)
{
    auto fact = [&](const char* path) { return readBytes(board.path(path)); };
    return tovik::pictureOf({*tovik::readKernelRelease(),
                             {fact("usr/local/tovik-os-version")},
                             {fact("proc/device-tree/tovik-freq")},
                             {fact("etc/tovik-control/tovik-pinout")},
                             {"ОС загружена с eMMC (HS200 | 200 MHz)"}});
}

// Puts on `board` the wallpaper `drawn` (as a boot of the sample board wrote
// it) with `record` in place of its own, and an attribute that is right for
// both: the key of today's picture drawn with that record, and the hash of
// the new bytes. What someone who knew the program could leave there.
void putWithRecord(const KeyedBoard& board, const std::string& drawn, const std::string& record)
{
    const std::string wallpaper = tovik::withRecord(withoutRecord(drawn), record);
    const std::string photo = readBytes(board.path("usr/local/tovik-wallpaper/original/wallpaper_input.jpg"));
    const tovik::Hash128 key = tovik::pictureKey(samplePicture(board), {tovik::hashBytes(photo), record});
    const std::string attribute = "picture-2 " + key.bytes() + tovik::hashBytes(wallpaper).bytes();
    const std::string relative = "root/.local/share/backgrounds/Tovik_Desktop_6.jpg";
    board.write(relative, wallpaper);
    ASSERT_EQ(
        ::setxattr(board.path(relative).c_str(), "user.tovik-wallpaper.picture", attribute.data(), attribute.size(), 0),
        0);
}

struct RecordCase {
    const char* name;
    friend void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }
    // The record to put in the wallpaper, from the one the board's first
    // boot wrote; with what the board needs for it.
    std::function<std::string(const std::string& drawn)> record;
    std::function<void(const TestBoard&)> prepare = {};
    bool holds = false;
};

std::string lines(size_t count, const std::string& line)
{
    std::string all;
    all.reserve(count * line.size());
    for (size_t i = 0; i < count; ++i)
        all += line;
    return all;
}

const std::string bigFile = "/usr/local/big";
const std::string bigBytes(20 << 20, 'b');

class RecordInTheWallpaper : public testing::TestWithParam<RecordCase> {};

// A record that holds leaves the wallpaper as it is; one that does not parse,
// is too large, lists more than a check may read, or names what is no
// regular file makes the next boot draw anew, as a fresh board draws, and
// replace it: never a failure, never a stall.
TEST_P(RecordInTheWallpaper, HoldsOrIsDrawnAnew)
{
    const RecordCase& c = GetParam();
    // The first boot's wallpaper, whose record names the board's files as
    // every later boot of the same board sees them.
    KeyedBoard board;
    const BoardRun first = board.boot();
    const std::string drawn = readBytes(first.root / TestBoard::wallpaper);
    if (c.prepare)
        c.prepare(board);
    putWithRecord(board, drawn, c.record(drawn));
    BoardRun run = board.runScript(R"(
stat -c '%i' $w > $export/before
"$@"; status=$?
stat -c '%i' $w > $export/after
exit $status
)");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.standardError, sampleReport("ОС загружена с eMMC (HS200 | 200 MHz)"));
    if (c.holds) {
        EXPECT_EQ(exported(run, "before"), exported(run, "after"));
        return;
    }
    EXPECT_NE(exported(run, "before"), exported(run, "after")) << "the wallpaper was not drawn anew";
    const std::string now = readBytes(run.root / TestBoard::wallpaper);
    EXPECT_EQ(tovik::recordIn(now), tovik::recordIn(drawn));
    EXPECT_TRUE(readPixels(run.root / TestBoard::wallpaper).rgb == readPixels(first.root / TestBoard::wallpaper).rgb);
}

std::string recordOf(const std::string& drawn) { return tovik::recordIn(drawn).value(); }

INSTANTIATE_TEST_SUITE_P(
    Records, RecordInTheWallpaper,
    testing::Values(
        // The attribute made as putWithRecord() makes it holds: the rows
        // below differ in their record alone.
        RecordCase{"AsWritten", recordOf, {}, true},
        RecordCase{"FourMillionShortLines",
                   [](const std::string&) { return std::string(tovik::recordFormat) + lines(4'000'000, "1:x\n"); }},
        // Entries that all hold, past the number a check takes.
        RecordCase{"EntriesPastTheBudget",
                   [](const std::string& drawn) {
                       return recordOf(drawn) +
                           lines(tovik::recordEntryCap, tovik::recordLine("file", {"/no/such", "absent"}));
                   }},
        // A file listed by its bytes, rightly, more often than a check may
        // read.
        RecordCase{"BytesPastTheBudget",
                   [](const std::string& drawn) {
                       return recordOf(drawn) +
                           lines(4, tovik::recordLine("bytes", {bigFile, tovik::hashBytes(bigBytes).hex()}));
                   },
                   [](const TestBoard& board) { board.write(bigFile.substr(1), bigBytes); }},
        RecordCase{"EntriesWithinTheBudget",
                   [](const std::string& drawn) {
                       return recordOf(drawn) + lines(1000, tovik::recordLine("file", {"/no/such", "absent"}));
                   },
                   {},
                   true},
        RecordCase{"BytesWithinTheBudget",
                   [](const std::string& drawn) {
                       return recordOf(drawn) +
                           lines(2, tovik::recordLine("bytes", {bigFile, tovik::hashBytes(bigBytes).hex()}));
                   },
                   [](const TestBoard& board) { board.write(bigFile.substr(1), bigBytes); }, true},
        RecordCase{"NotParsed", [](const std::string& drawn) { return recordOf(drawn) + "4:file 999:/x\n"; }}),
    [](const auto& info) { return std::string(info.param.name); });

// A record that names a device or a FIFO: neither is opened (a watchdog's
// device reboots the board when it is closed without its magic byte), and
// the wallpaper is drawn anew.
TEST(UnchangedBoot, OpensNothingARecordNamesButRegularFiles)
{
    if (!straceCanTrace())
        GTEST_SKIP() << "strace cannot trace here";
    KeyedBoard board;
    const std::string drawn = readBytes(board.boot().root / TestBoard::wallpaper);
    ASSERT_EQ(::mkfifo(board.path("usr/local/fifo").c_str(), 0644), 0);
    const std::string hash = tovik::hashBytes("").hex();
    putWithRecord(board, drawn,
                  recordOf(drawn) + tovik::recordLine("bytes", {"/dev/zero", hash}) +
                      tovik::recordLine("bytes", {"/usr/local/fifo", hash}));
    BoardRun run = board.runScript(R"(
stat -c '%i' $w > $export/before
ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -f -e trace=open,openat -o $export/trace "$@"; status=$?
stat -c '%i' $w > $export/after
exit $status
)");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.standardError, sampleReport("ОС загружена с eMMC (HS200 | 200 MHz)"));
    EXPECT_NE(exported(run, "before"), exported(run, "after")) << "the wallpaper was not drawn anew";
    std::istringstream trace(exported(run, "trace"));
    for (std::string line; std::getline(trace, line);)
        for (const char* path : {"\"/dev/zero\"", "\"/usr/local/fifo\""})
            if (line.find(path) != std::string::npos) {
                EXPECT_NE(line.find("O_PATH"), std::string::npos) << "opened: " << line;
            }
}

// Without extended attributes there is nowhere to keep the key: every boot
// draws, and draws the same picture.
TEST(UnchangedBoot, FileSystemWithoutExtendedAttributesAlwaysDraws)
{
    KeyedBoard board;
    BoardRun run = board.runScript(withChange(twoBoots, ":"), {"BOARD_BACKGROUNDS_FS=ramfs"});
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.standardError, exported(run, "first-stderr"));
    EXPECT_TRUE(secondBootWrote(run));
    KeyedBoard fresh;
    EXPECT_TRUE(readPixels(run.root / TestBoard::wallpaper).rgb ==
                readPixels(fresh.run().root / TestBoard::wallpaper).rgb);
}

} // namespace
