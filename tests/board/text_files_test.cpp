// The files a run reads as text, end to end: the three fact files and the
// MMC host's report are opened without waiting (a FIFO with no writer, a
// device) and read whole up to 64 KiB, never beyond. A fact file that cannot
// be read ends the run with the failure report before any report line, and
// the earlier wallpaper stays; an MMC report that cannot be read leaves the
// medium's bare label. Each file's wiring and each kind of file is run once
// here; how one file is read, every kind on it, is
// tests/unit/read_file_test.cpp's.
#include "simulated_board.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <tuple>

using namespace tovik::test;
namespace fs = std::filesystem;

namespace {

// The most a fact file or the MMC host's report may hold.
constexpr size_t cap = 64 * 1024;

const std::string emmcLine = "ОС загружена с eMMC (HS200 | 200 MHz)";
const std::string emmcLabel = "ОС загружена с eMMC";

struct TextFile {
    const char* name;
    friend void PrintTo(const TextFile& f, std::ostream* os) { *os << f.name; }
    std::string path; // on the board
    bool isFact;      // else the MMC host's report
};

// The fact files in the order of their report lines, then the report.
const TextFile textFiles[] = {
    {"Version", "/usr/local/tovik-os-version", true},
    {"Freq", "/proc/device-tree/tovik-freq", true},
    {"Pinout", "/etc/tovik-control/tovik-pinout", true},
    {"MMCReport", "/sys/kernel/debug/mmc1/ios", false},
};

std::string sampleBytes(const TextFile& file) { return readBytes(TOVIK_SAMPLE_BOARD + file.path); }

// The sample file, filled with zero bytes to `size`: the drawing ends at the
// first zero byte, the report shows them all, and the MMC report takes them
// for a line of its own.
std::string filledTo(const TextFile& file, size_t size)
{
    std::string bytes = sampleBytes(file);
    return bytes + std::string(size - bytes.size(), '\0');
}

struct Kind {
    const char* name;
    friend void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }
    // Lays out `at` (the board's file, removed) from the sample's bytes.
    void (*make)(const fs::path& at, const TextFile& file);
    // How the failure report puts it, "VERB PATH: REASON" and where it
    // arose; no reason for a file that is read.
    std::string verb;
    std::string reason;
    std::string function;
};

const Kind missing = {"Missing", [](const fs::path&, const TextFile&) {}, "open", "no such file or directory",
                      "openRegularFile"};
const Kind folder = {"Folder", [](const fs::path& at, const TextFile&) { fs::create_directories(at); }, "read",
                     "is a directory", "openRegularFile"};
// Nobody writes to it: opening it must not wait for a writer.
const Kind fifoWithoutWriter = {"FifoWithoutWriter",
                                [](const fs::path& at, const TextFile&) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); },
                                "read", "not a regular file", "openRegularFile"};
const Kind linkToDevZero = {"LinkToDevZero",
                            [](const fs::path& at, const TextFile&) { fs::create_symlink("/dev/zero", at); }, "read",
                            "not a regular file", "openRegularFile"};
const Kind atTheCap = {
    "AtTheCap", [](const fs::path& at, const TextFile& file) { writeBytes(at, filledTo(file, cap)); }, "", "", ""};
const Kind oneByteOverTheCap = {
    "OneByteOverTheCap", [](const fs::path& at, const TextFile& file) { writeBytes(at, filledTo(file, cap + 1)); },
    "read", "file too large", "readWholeFile"};
// A gigabyte of holes: only its size is large.
const Kind sparseGibibyte = {"SparseGibibyte",
                             [](const fs::path& at, const TextFile& file) {
                                 writeBytes(at, sampleBytes(file));
                                 fs::resize_file(at, 1ull << 30);
                             },
                             "read", "file too large", "readWholeFile"};

// The sample board's report with `file`'s bytes in its line.
std::string reportWith(const TextFile& file, const std::string& bytes)
{
    std::string report;
    for (const TextFile& fact : textFiles)
        if (fact.isFact)
            report += (fact.path == file.path ? bytes : sampleBytes(fact)) + "\n";
    return report + emmcLine + "\n" + kernelReleaseField() + "\n";
}

class TextFileRead : public testing::TestWithParam<std::tuple<TextFile, Kind>> {};

TEST_P(TextFileRead, IsWholeOrRefusedWithoutWaiting)
{
    const auto& [file, kind] = GetParam();
    TestBoard board;
    const std::string earlier = "an earlier wallpaper";
    board.write("root/.local/share/backgrounds/Tovik_Desktop_6.jpg", earlier);
    const fs::path at = board.path(file.path.substr(1));
    board.remove(file.path.substr(1));
    kind.make(at, file);
    BoardRun run = board.run();
    if (!file.isFact) {
        EXPECT_EQ(run.standardError, sampleReport(kind.reason.empty() ? emmcLine : emmcLabel));
        EXPECT_EQ(run.status, 0);
    } else if (kind.reason.empty()) {
        EXPECT_EQ(run.standardError, reportWith(file, filledTo(file, cap)));
        EXPECT_EQ(run.status, 0);
    } else {
        expectFailureReport(run.standardError, "", kind.verb + " " + file.path + ": " + kind.reason,
                            "tovik::" + kind.function, "src/common/read_file.cpp");
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(readBytes(run.root / TestBoard::wallpaper), earlier);
        EXPECT_EQ(listFolder(run.root / ".local/share/backgrounds"),
                  (std::vector<std::string>{".keep", "Tovik_Desktop_6.jpg"}));
    }
}

// Each fact file refused once, each kind once, the cap's edge on both sides;
// and the MMC report, which falls back instead, unreadable, past its cap and
// at it.
const std::tuple<TextFile, Kind> runs[] = {
    {textFiles[0], missing},           {textFiles[1], folder},
    {textFiles[2], fifoWithoutWriter}, {textFiles[0], linkToDevZero},
    {textFiles[1], atTheCap},          {textFiles[2], oneByteOverTheCap},
    {textFiles[0], sparseGibibyte},    {textFiles[3], fifoWithoutWriter},
    {textFiles[3], oneByteOverTheCap}, {textFiles[3], atTheCap},
};

INSTANTIATE_TEST_SUITE_P(Boards, TextFileRead, testing::ValuesIn(runs), [](const auto& info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
});

} // namespace
