/*
 * Gives the fault tests an ordinary run to compare with and a way to aim a fault at one system
 * call. The reference run and its tree are made on first use and kept for the whole process. A
 * trace is parsed into calls in the order strace printed them, and a call's position is then
 * counted from that list.
 */
#include "fault_board.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tovik::test {

namespace fs = std::filesystem;

std::map<std::string, std::string> snapshot(const fs::path& root)
{
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string relative = fs::relative(entry.path(), root).string();
        // Tested first because is_directory() and is_regular_file() follow links: a link to a
        // folder would otherwise be recorded as "<folder>".
        if (entry.is_symlink())
            entries[relative] = "<other>";
        else if (entry.is_directory())
            entries[relative] = "<folder>";
        else if (entry.is_regular_file())
            entries[relative] = readBytes(entry.path());
        else
            entries[relative] = "<other>";
    }
    return entries;
}

const BoardRun& referenceRun()
{
    static const BoardRun run = [] {
        // Static so that the board outlives this lambda: referenceRoot() reads the run's root
        // later.
        static TestBoard board;
        return board.run();
    }();
    return run;
}

const std::map<std::string, std::string>& referenceRoot()
{
    static const std::map<std::string, std::string> root = snapshot(referenceRun().root);
    return root;
}

std::vector<TracedCall> traceRun(const TestBoard& board, const std::string& syscalls)
{
    BoardRun run = board.run(
        {}, {"BOARD_EXPORT=1", "BOARD_WRAPPER=/usr/bin/strace -o /run/tovik-test/export/trace -e trace=" + syscalls});
    if (run.status != 0)
        throw std::runtime_error("the traced run ended with status " + std::to_string(run.status));
    // The trace strace wrote to export/trace inside the board is read here from beside the run's
    // root.
    std::ifstream in(run.root.parent_path() / "export" / "trace");
    if (!in)
        throw std::runtime_error("no trace from the traced run");
    std::vector<TracedCall> trace;
    for (std::string line; std::getline(in, line);) {
        size_t paren = line.find('(');
        // Signals ("--- SIGCHLD ...") and the exit ("+++ exited ...") are not calls.
        if (paren == std::string::npos || line.starts_with("---") || line.starts_with("+++"))
            continue;
        trace.push_back({line.substr(0, paren), line});
    }
    return trace;
}

int callNumber(const std::vector<TracedCall>& trace, std::string_view name,
               const std::function<bool(const std::string&)>& match)
{
    int number = 0;
    for (const TracedCall& call : trace) {
        if (call.name != name)
            continue;
        // Counted before matching: in openat, read, openat, read, a match on the second read gives
        // 2, not 4.
        ++number;
        if (match(call.line))
            return number;
    }
    return 0;
}

} // namespace tovik::test
