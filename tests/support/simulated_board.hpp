// Test boards: a throwaway copy of the sample eMMC board, adjusted per test,
// run through the simulated-board runner with the real program.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tovik::test {

struct BoardRun {
    std::string standardError;
    std::string standardOutput;
    int status = -1;            // the program's exit status
    std::filesystem::path root; // the board's /root after the run
    std::filesystem::path tmp;  // the board\'s /tmp after the run
    long peakKiB = 0; // the largest resident set of the run's processes: the program's (or what the test held)
};

class TestBoard {
public:
    // A copy of the sample board with the sample photograph in place.
    TestBoard();
    ~TestBoard();
    TestBoard(const TestBoard&) = delete;
    TestBoard& operator=(const TestBoard&) = delete;

    // Paths are relative to the board's root, e.g. "usr/local/tovik-os-version".
    std::filesystem::path path(const std::string& relative) const { return m_dir / "board" / relative; }
    void write(const std::string& relative, const std::string& bytes, unsigned mode = 0644) const;
    void remove(const std::string& relative) const;
    // An executable shell script at usr/local/bin/findmnt, found before the real one.
    void standInFindmnt(const std::string& script) const;

    // `knobs` are the runner's environment settings (BOARD_WRAPPER=..., ...).
    BoardRun run(const std::vector<std::string>& arguments = {}, const std::vector<std::string>& knobs = {}) const;

    static constexpr const char* wallpaper = ".local/share/backgrounds/Tovik_Desktop_6.jpg";

private:
    std::filesystem::path m_dir;
};

std::string readBytes(const std::filesystem::path& path);
void writeBytes(const std::filesystem::path& path, const std::string& bytes);

// The release field as this machine's kernel fills it: 65 bytes.
std::string kernelReleaseField();

// The report the sample board gives with `bootSource` as line 4.
std::string sampleReport(const std::string& bootSource);

// `standardError` is `before` (the report lines written first) and then the
// failure report: "panic: TEXT", an empty line, and a trace naming `function`
// ("tovik::readWholeFile") and its source `file` ("src/common/read_file.cpp"), at
// whatever line. The image library's own source lines in its messages
// ("@ error/blob.c/OpenBlob/3014") change with every update of it, so `text`
// writes them as "<line>" ("@ error/blob.c/OpenBlob/<line>").
std::string withoutLibraryLines(const std::string& text);
// Where ImageMagick 6 and 7 word a message differently, each version's own
// words: `six` or `seven`, whichever the tests were built against.
std::string byImageMagick(const std::string& six, const std::string& seven);

void expectFailureReport(const std::string& standardError, const std::string& before, const std::string& text,
                         const std::string& function, const std::string& file);

// Whether strace works here; it does not under user-mode emulation, which
// has no ptrace.
bool straceCanTrace();

// The runner knob that starts the program under strace with these -e inject=
// expressions and nothing printed.
std::string injecting(const std::vector<std::string>& injections);

// The names in a folder, sorted, for checking that nothing was left behind.
std::vector<std::string> listFolder(const std::filesystem::path& folder);

} // namespace tovik::test
