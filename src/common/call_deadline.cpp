#include "common/call_deadline.hpp"

#include <csignal>
#include <unistd.h>

namespace tovik {

namespace {

void breakOff(int) {}

constexpr auto repeatEvery = std::chrono::milliseconds(50);

} // namespace

void prepareCallDeadlines()
{
    struct sigaction action = {};
    action.sa_handler = breakOff;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: the interrupted call must return, not resume waiting.
    action.sa_flags = 0;
    ::sigaction(SIGALRM, &action, nullptr);
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    ::pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
}

CallDeadline::CallDeadline(std::chrono::milliseconds timeout)
    : m_end(std::chrono::steady_clock::now() + timeout)
{
    // Aimed at this thread: the image library's worker threads do not block
    // SIGALRM, and a process-wide alarm could land on one of them and leave
    // our call waiting.
    struct sigevent event = {};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = SIGALRM;
    event._sigev_un._tid = ::gettid(); // sigev_notify_thread_id, which this glibc does not name
    if (::timer_create(CLOCK_MONOTONIC, &event, &m_timer) != 0)
        return;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(timeout - seconds);
    struct itimerspec when = {};
    when.it_value.tv_sec = seconds.count();
    when.it_value.tv_nsec = nanoseconds.count();
    // And again and again after it: a signal that lands between two tries
    // of a call (one broken off by another signal, tried again) breaks off
    // nothing, and the next try would wait without end.
    when.it_interval.tv_nsec = std::chrono::nanoseconds(repeatEvery).count();
    if (::timer_settime(m_timer, 0, &when, nullptr) != 0) {
        ::timer_delete(m_timer);
        return;
    }
    m_armed = true;
}

CallDeadline::~CallDeadline()
{
    // Deleting the timer also disarms it; a signal already on its way only
    // meets the empty handler.
    if (m_armed)
        ::timer_delete(m_timer);
}

bool CallDeadline::passed() const { return std::chrono::steady_clock::now() >= m_end; }

} // namespace tovik
