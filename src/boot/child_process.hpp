// Running an external command as a child, bounded in time and output, and
// collecting what it prints.
#pragma once

#include "common/error.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace tovik {

struct ChildOutput {
    std::string standardOutput;
    int waitStatus = 0; // as waitpid() reports it
};

// How long a child may take and how much it may print.
struct ChildBounds {
    // From the start of collect() until the child has exited.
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

// A child that startChild() started. collect() waits for it within its
// bounds and reaps it; one dropped uncollected is killed with its group and
// reaped: no zombie is left behind either way.
class StartedChild {
public:
    // Collects the child's output and exit. The child and everything still
    // in its group are killed with SIGKILL, and the run is an error, when it
    // has not exited by the deadline or prints more than the cap; that its
    // program could not be run is told here too. Once it has exited, its
    // output is read until the pipe's end or until the grace has passed;
    // then what is still in the group is killed and the output is what the
    // child printed, which it finished by exiting. So the call returns
    // within the deadline plus the grace.
    ErrorOr<ChildOutput> collect() &&;

    StartedChild(StartedChild&&) noexcept;
    StartedChild& operator=(StartedChild&&) = delete;
    ~StartedChild();

private:
    friend ErrorOr<StartedChild> startChild(const std::string&, const std::vector<std::string>&, const ChildBounds&);
    struct State;
    explicit StartedChild(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// Starts the program at the absolute path `program` with `arguments` (argv[0]
// included) and the caller's environment, no shell in between. The child
// reads the null device, its standard error goes to the null device, and its
// standard output is collected. Whatever we ignore or block, the child starts
// with every signal at its default and none blocked, in a process group of
// its own. Returns once the child process exists, before anything is waited
// for: the caller may work while it runs (the pipe holds what it prints
// meanwhile; one that fills it waits for us).
ErrorOr<StartedChild> startChild(const std::string& program, const std::vector<std::string>& arguments,
                                 const ChildBounds& bounds);

// startChild(), then collect().
ErrorOr<ChildOutput> runAndCollect(const std::string& program, const std::vector<std::string>& arguments,
                                   const ChildBounds& bounds);

} // namespace tovik
