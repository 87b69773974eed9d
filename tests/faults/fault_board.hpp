// What the fault tests share: whole-tree snapshots of the board's /root, a
// reference run, and system-call traces taken with strace inside the board.
#pragma once

#include "simulated_board.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tovik::test {

inline const std::string backgrounds = ".local/share/backgrounds";

// Every file and folder under `root` by relative path: a file's bytes, a
// folder as "<folder>", anything else as "<other>".
std::map<std::string, std::string> snapshot(const std::filesystem::path& root);

// The run of an untouched sample board: the bytes every faulted run is held to.
const BoardRun& referenceRun();
const std::map<std::string, std::string>& referenceRoot();

struct TracedCall {
    std::string name; // e.g. "read"
    std::string line; // the whole line strace printed
};

// One run of the board's program under strace (no -f: the program alone),
// tracing `syscalls` (comma-separated, as for -e trace=).
std::vector<TracedCall> traceRun(const TestBoard& board, const std::string& syscalls);

// The 1-based number of the first call named `name` whose line satisfies
// `match`, counted among the calls named `name` (strace's when= numbering);
// 0 when there is none.
int callNumber(const std::vector<TracedCall>& trace, std::string_view name,
               const std::function<bool(const std::string&)>& match);

} // namespace tovik::test
