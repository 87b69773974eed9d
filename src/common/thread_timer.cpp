/*
 * Holds at most one POSIX timer per object: arm() drops the former one before creating and
 * starting the next, and m_armed says whether m_timer names a timer to delete.
 */
#include "common/thread_timer.hpp"

#include <csignal>
#include <unistd.h>

namespace tovik {

namespace {

timespec timespecOf(std::chrono::nanoseconds duration)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    return {static_cast<time_t>(seconds.count()), static_cast<long>((duration - seconds).count())};
}

} // namespace

bool ThreadTimer::arm(int signal, std::chrono::nanoseconds after, std::chrono::nanoseconds every)
{
    disarm();
    struct sigevent event = {};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = signal;
    event._sigev_un._tid = ::gettid(); // sigev_notify_thread_id, which this glibc does not name
    if (::timer_create(CLOCK_MONOTONIC, &event, &m_timer) != 0)
        return false;
    // `after` must be above zero: a zero it_value leaves the timer stopped, whatever `every` is.
    const struct itimerspec when = {.it_interval = timespecOf(every), .it_value = timespecOf(after)};
    if (::timer_settime(m_timer, 0, &when, nullptr) != 0) {
        ::timer_delete(m_timer);
        // m_armed is still false, so disarm() will not delete it twice.
        return false;
    }
    m_armed = true;
    return true;
}

void ThreadTimer::disarm()
{
    if (m_armed)
        ::timer_delete(m_timer);
    m_armed = false;
}

} // namespace tovik
