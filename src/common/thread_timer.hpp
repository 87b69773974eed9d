// A timer the kernel keeps, on the monotonic clock (which no step of the
// wall clock moves: NTP at boot, on a board without a battery-backed
// clock), that signals the very thread that armed it and no other.
#pragma once

#include <chrono>
#include <ctime>

namespace tovik {

class ThreadTimer {
public:
    ThreadTimer() = default;
    ~ThreadTimer() { disarm(); }
    ThreadTimer(const ThreadTimer&) = delete;
    ThreadTimer& operator=(const ThreadTimer&) = delete;

    // Sends `signal` to the calling thread once `after` has passed, and then
    // every `every` (never again where it is zero). False, and nothing
    // armed, where the kernel refuses a timer (none left, a sandbox).
    bool arm(int signal, std::chrono::nanoseconds after, std::chrono::nanoseconds every = {});

    // Deletes the timer, which disarms it; a signal already sent stays sent.
    void disarm();

    bool armed() const { return m_armed; }

private:
    timer_t m_timer{};
    bool m_armed = false;
};

} // namespace tovik
