/*
 * Runs the real program against a throwaway board and gives tests what they need to judge the
 * result. A TestBoard owns one temporary folder: `board` is the input tree, which write() and
 * remove() adjust before a run, and `out` is where run() has the runner leave its results. run()
 * reads the output and status back into memory, but the BoardRun's `root` and `tmp` are only paths
 * into that folder, so they must be used while the TestBoard lives. The free functions build
 * expected text or compare it with a run's.
 */
#include "simulated_board.hpp"

#include "drawing/magick_api.hpp"

#include <gtest/gtest.h>

#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace tovik::test {

namespace fs = std::filesystem;

std::string readBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    // A failed open isn't checked here: the write then fails too, and the check after it throws.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

TestBoard::TestBoard()
{
    // mkdtemp replaces the six X's in place, so the string must be writable and is only the
    // folder's name after the call.
    std::string pattern = (fs::temp_directory_path() / "tovik-board.XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_dir = pattern;
    // The board make_sample_board (scripts/lib.sh) makes for the scripts,
    // made in-process: every test makes one, and a shell for each costs
    // about two seconds under the arm64 emulation.
    fs::copy(TOVIK_SAMPLE_BOARD, m_dir / "board", fs::copy_options::recursive);
    // git keeps no empty folders, so the photograph's is made here.
    fs::create_directories(path("usr/local/tovik-wallpaper/original"));
    fs::copy_file(TOVIK_SAMPLE_PHOTO, path("usr/local/tovik-wallpaper/original/wallpaper_input.jpg"));
}

TestBoard::~TestBoard()
{
    // With an error code remove_all reports failure instead of throwing, which in a destructor
    // would end the test process.
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
}

void TestBoard::write(const std::string& relative, const std::string& bytes, unsigned mode) const
{
    writeBytes(path(relative), bytes);
    // Set on every write, so rewriting an executable without passing a mode makes it 0644.
    fs::permissions(path(relative), static_cast<fs::perms>(mode));
}

void TestBoard::remove(const std::string& relative) const { fs::remove_all(path(relative)); }

void TestBoard::standInFindmnt(const std::string& script) const
{
    write("usr/local/bin/findmnt", "#!/bin/sh\n" + script + "\n", 0755);
}

BoardRun TestBoard::run(const std::vector<std::string>& arguments, const std::vector<std::string>& knobs) const
{
    fs::path out = m_dir / "out";
    // The runner comes first, then its own three operands: the program, the board and the results
    // folder. What follows is for the program.
    std::vector<std::string> argv = {TOVIK_SIMULATED_BOARD, TOVIK_BINARY, (m_dir / "board").string(), out.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // These pointers lead into the strings of `argv`, which must not grow or change from here
    // until the spawn.
    std::vector<char*> args;
    for (std::string& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);

    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e)
        environment.emplace_back(*e);
    environment.insert(environment.end(), knobs.begin(), knobs.end());
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // The runner starts with this process's memory until it execs, and its
    // peak would count this process's: what the test gave back goes back to
    // the system first, and the peak restarts from what is still held.
    ::malloc_trim(0);
    writeBytes("/proc/self/clear_refs", "5");
    pid_t pid;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) != 0)
        throw std::runtime_error("cannot start the simulated-board runner");
    int status;
    // The runner waits for everything it starts, so its own usage covers
    // the program's.
    struct rusage usage = {};
    // This is the runner's own exit status. The program's is read from `out/status` below, so a
    // test of a failing program still gets its BoardRun.
    if (wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the simulated-board runner failed; is this root with unshare?");

    BoardRun run;
    run.standardError = readBytes(out / "stderr");
    run.standardOutput = readBytes(out / "stdout");
    run.status = std::stoi(readBytes(out / "status"));
    run.root = out / "root";
    run.tmp = out / "tmp";
    run.peakKiB = usage.ru_maxrss;
    return run;
}

std::string kernelReleaseField()
{
    struct utsname name;
    uname(&name);
    // The explicit size keeps the zero bytes after the name, where a plain conversion would stop
    // at the first.
    return std::string(name.release, sizeof name.release);
}

std::string sampleReport(const std::string& bootSource)
{
    // The 9 counts seven characters, the zero byte and the line feed; without it the string would
    // end at the zero byte.
    return std::string("1.4.2\n\n") + std::string("1.8 GHz\0\n", 9) + "TVK-40 rev B\n\n" + bootSource + "\n" +
        kernelReleaseField() + "\n";
}

std::string withoutLibraryLines(const std::string& text)
{
    // "@ error/blob.c/OpenBlob/3014": the digits after the last slash of the
    // word that follows "@ ".
    std::string result;
    size_t from = 0;
    for (size_t at; (at = text.find("@ ", from)) != std::string::npos;) {
        size_t wordEnd = text.find_first_of(" \n", at + 2);
        if (wordEnd == std::string::npos)
            wordEnd = text.size();
        size_t slash = text.rfind('/', wordEnd);
        // `digits` equal to `wordEnd` means the word has no slash of its own: one found before
        // `at` belongs to earlier text.
        size_t digits = slash == std::string::npos || slash < at ? wordEnd : slash + 1;
        // For "@ a/b/3014 x", `digits` is at the 3 and the first non-digit is the space at
        // `wordEnd`, so it matches. "@ a/b12" stops at the b and stays as it is.
        bool isLine = digits < wordEnd && text.find_first_not_of("0123456789", digits) >= wordEnd;
        result += text.substr(from, (isLine ? digits : wordEnd) - from);
        if (isLine)
            result += "<line>";
        from = wordEnd;
    }
    return result + text.substr(from);
}

std::string byImageMagick(const std::string& six, const std::string& seven)
{
    return tovik::magick::majorVersion == 7 ? seven : six;
}

void expectFailureReport(const std::string& standardError, const std::string& before, const std::string& text,
                         const std::string& function, const std::string& file)
{
    std::string head = before + "panic: " + text + "\n\nat " + function + "\n\t" + file + ":";
    std::string actual = withoutLibraryLines(standardError);
    // A mismatch returns from the function here, so the substr below never starts past the end of
    // a shorter text.
    ASSERT_EQ(actual.substr(0, head.size()), head);
    std::string line = actual.substr(head.size());
    // The first non-digit must be the final line feed: "42\n" passes, while a bare "\n" or
    // anything after the number fails.
    EXPECT_TRUE(line.size() > 1 && line.back() == '\n' && line.find_first_not_of("0123456789") == line.size() - 1)
        << "not a line number and a line feed: " << line;
}

bool straceCanTrace()
{
    static const bool works = std::system("strace -o /dev/null true >/dev/null 2>&1") == 0;
    return works;
}

std::string injecting(const std::vector<std::string>& injections)
{
    // Without -o, strace would print its trace to standard error, among the program's messages
    // that tests compare.
    std::string wrapper = "BOARD_WRAPPER=/usr/bin/strace -o /dev/null";
    for (const std::string& injection : injections)
        wrapper += " -e inject=" + injection;
    return wrapper;
}

std::vector<std::string> listFolder(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no set order, so tests could not compare the list unsorted.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace tovik::test
