// The bound on the image library's work: a picture takes a few seconds at
// most on the slowest board, and no photograph may hold the boot longer than
// the limit. Counted in monotonic time, which no step of the wall clock (NTP
// at boot, on a board without a battery-backed clock) moves.
//
// It holds twice over. Where the library reports its progress, its work is
// broken off once the time is up and the run ends as any failed step ends,
// the library stopped first. Where it does not (a decoder's inner loop, a
// walk over a file's structure, a library beneath it), a timer the kernel
// keeps ends the process at the same moment with the same report, status 2:
// nothing has been written by then, so the earlier wallpaper stays.
#pragma once

#include "common/error.hpp"
#include "common/thread_timer.hpp"

#include <chrono>
#include <source_location>
#include <string>
#include <string_view>

namespace tovik {

class WorkDeadline {
public:
    // Starts counting `limit` from now. Nothing is bounded where the kernel
    // refuses a timer (none left, a sandbox): then the cooperative half
    // holds alone.
    explicit WorkDeadline(std::chrono::milliseconds limit);
    ~WorkDeadline();
    WorkDeadline(const WorkDeadline&) = delete;
    WorkDeadline& operator=(const WorkDeadline&) = delete;

    // What the run is doing from now on, for the report once the time is up:
    // "VERB OBJECT: time limit exceeded", traced to the caller.
    void during(std::string_view verb, std::string_view object,
                std::source_location where = std::source_location::current());

    // Whether the time is up, read from the monotonic clock; once it is, it
    // stays up.
    bool passed();

    // The error of the step under way once the time is up.
    ErrorOr<void> check();

private:
    std::chrono::steady_clock::time_point m_end;
    bool m_passed = false;
    Error m_step;
    ThreadTimer m_timer;
};

} // namespace tovik
