#include "drawing/work_deadline.hpp"

#include "common/report.hpp"

#include <csignal>

namespace tovik {

namespace {

// The step of the deadline whose timer is armed, for the signal handler. One
// at a time: the run has one piece of work that the library does.
const Error* armedStep = nullptr;

int timerSignal() { return SIGRTMIN; }

void endRunAtDeadline(int)
{
    // Only the report's writes and _exit(), both safe in a signal handler;
    // the step is not changed while the signal is blocked (see during()).
    if (armedStep)
        endRunWithFailure(*armedStep);
}

// Holds the timer's signal back while the step changes, so that the handler
// never meets a text half assigned.
class SignalHeldBack {
public:
    SignalHeldBack()
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, timerSignal());
        ::pthread_sigmask(SIG_BLOCK, &set, &m_before);
    }
    ~SignalHeldBack() { ::pthread_sigmask(SIG_SETMASK, &m_before, nullptr); }
    SignalHeldBack(const SignalHeldBack&) = delete;
    SignalHeldBack& operator=(const SignalHeldBack&) = delete;

private:
    sigset_t m_before;
};

Error stepError(std::string_view verb, std::string_view object, std::source_location where)
{
    return Error{std::string(verb) + " " + std::string(object) + ": time limit exceeded", where};
}

} // namespace

WorkDeadline::WorkDeadline(std::chrono::milliseconds limit)
    : m_end(std::chrono::steady_clock::now() + limit)
    , m_step(stepError("work", "the image library", std::source_location::current()))
{
    struct sigaction action = {};
    action.sa_handler = endRunAtDeadline;
    sigemptyset(&action.sa_mask);
    if (::sigaction(timerSignal(), &action, nullptr) != 0)
        return;
    {
        SignalHeldBack heldBack;
        armedStep = &m_step;
    }
    // Aimed at this thread, which the program runs in: the library's own
    // threads may block the signal.
    if (!m_timer.arm(timerSignal(), limit))
        armedStep = nullptr;
}

WorkDeadline::~WorkDeadline()
{
    if (!m_timer.armed())
        return;
    // A signal already on its way is held back until the handler no longer
    // has a step to report.
    SignalHeldBack heldBack;
    m_timer.disarm();
    armedStep = nullptr;
    sigset_t pending;
    if (::sigpending(&pending) == 0 && sigismember(&pending, timerSignal())) {
        sigset_t timer;
        sigemptyset(&timer);
        sigaddset(&timer, timerSignal());
        const struct timespec now = {};
        ::sigtimedwait(&timer, nullptr, &now);
    }
}

void WorkDeadline::during(std::string_view verb, std::string_view object, std::source_location where)
{
    Error step = stepError(verb, object, where);
    SignalHeldBack heldBack;
    m_step = std::move(step);
}

bool WorkDeadline::passed()
{
    if (!m_passed && std::chrono::steady_clock::now() >= m_end)
        m_passed = true;
    return m_passed;
}

ErrorOr<void> WorkDeadline::check()
{
    if (passed())
        return std::unexpected(m_step);
    return {};
}

} // namespace tovik
