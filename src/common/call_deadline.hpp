// Bounding a blocking system call: a write to a pipe nobody reads, a lock
// another process holds. The call is broken off with EINTR once the time is
// up, whatever kind of file it waits on.
#pragma once

#include "common/thread_timer.hpp"

#include <chrono>

namespace tovik {

// Installs the (empty) SIGALRM handler that breaks calls off, without
// SA_RESTART, and unblocks the signal in the calling thread. Called once at
// start, before any CallDeadline.
void prepareCallDeadlines();

// While it lives, a blocking call of the thread that made it fails with
// EINTR (or returns what it had done so far) once `timeout` has passed, and
// so does every call made after that, so that a loop that retries a call
// broken off by some other signal ends too (it asks passed()).
// Without a timer (none left, or refused by a sandbox), calls are simply
// not bounded: waiting is what they did before.
class CallDeadline {
public:
    explicit CallDeadline(std::chrono::milliseconds timeout);
    CallDeadline(const CallDeadline&) = delete;
    CallDeadline& operator=(const CallDeadline&) = delete;

    bool passed() const;

private:
    std::chrono::steady_clock::time_point m_end;
    // Deleted with the deadline; a signal already on its way only meets the
    // empty handler.
    ThreadTimer m_timer;
};

} // namespace tovik
