#include "common/call_deadline.hpp"

#include <csignal>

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
    // our call waiting. And again and again after the timeout: a signal that
    // lands between two tries of a call (one broken off by another signal,
    // tried again) breaks off nothing, and the next try would wait without
    // end.
    m_timer.arm(SIGALRM, timeout, repeatEvery);
}

bool CallDeadline::passed() const { return std::chrono::steady_clock::now() >= m_end; }

} // namespace tovik
