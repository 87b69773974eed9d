// Running an external command as a child, bounded in time and output, and
// collecting what it prints.
#pragma once

#include "error.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace tovik {

struct ChildOutput {
    std::string standardOutput;
    int waitStatus = 0; // as waitpid() reports it
};

// How long a child may take and how much it may print.
struct ChildBounds {
    // From the start (after `meanwhile`) until the child has exited.
    std::chrono::milliseconds deadline;
    // Bytes of standard output; one more and the child is killed.
    size_t outputCap;
    // How long the rest of the output is awaited once the child has exited:
    // something it started may still hold the pipe open.
    std::chrono::milliseconds grace;
    // The exit is seen at once through a pidfd where the kernel has them,
    // else in short ticks; false forces the ticks.
    bool usePidfd = true;
};

// Starts the program at the absolute path `program` with `arguments` (argv[0]
// included) and the caller's environment, no shell in between. The child
// reads the null device, its standard error goes to the null device, and its
// standard output is collected. Whatever we ignore or block, the child starts
// with every signal at its default and none blocked, in a process group of
// its own.
//
// The child and everything still in its group are killed with SIGKILL, and
// the run is an error, when it has not exited by the deadline or prints more
// than the cap. Once it has exited, its output is read until the pipe's end
// or until the grace has passed; then what is still in the group is killed
// and the output is what the child printed, which it finished by exiting.
// So the call returns within the deadline plus the grace, and the child is
// always waited for: no zombie is left behind.
//
// `meanwhile`, when given, is called once the child process exists (whether
// its program could be run is told after), before anything is waited for:
// work of the caller's own that goes on while the child runs.
ErrorOr<ChildOutput> runAndCollect(const std::string& program, const std::vector<std::string>& arguments,
                                   const ChildBounds& bounds, const std::function<void()>& meanwhile = {});

} // namespace tovik
