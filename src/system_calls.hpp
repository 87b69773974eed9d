// The system calls the program makes more than once, each wrapped once: a
// call that a signal interrupts (EINTR) is made again, and a failure comes
// back as an Error "VERB WHAT: reason" carrying the errno. The few calls
// whose interruption is wanted (a write or lock broken off by a
// CallDeadline, a poll that a signal ends early) are made directly where
// they are used, and say why.
#pragma once

#include "error.hpp"
#include "unique_fd.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <source_location>
#include <chrono>
#include <span>
#include <string>
#include <string_view>

namespace tovik::system {

// A failure is reported where the call was made, not here.
using Where = std::source_location;

// open(2) and openat(2): "open WHAT: reason".
ErrorOr<UniqueFd> open(const std::string& path, int flags, mode_t mode = 0, Where where = Where::current());
ErrorOr<UniqueFd> openAt(int directory, const std::string& name, int flags, mode_t mode, std::string_view what,
                         Where where = Where::current());

// One read(2) or pread(2) into `buffer`; 0 at the end: "read WHAT: reason".
ErrorOr<size_t> read(int fd, std::span<char> buffer, std::string_view what, Where where = Where::current());
ErrorOr<size_t> pread(int fd, std::span<char> buffer, off_t offset, std::string_view what,
                      Where where = Where::current());

// One write(2) of as much of `bytes` as the kernel takes: "write WHAT: reason".
ErrorOr<size_t> write(int fd, std::string_view bytes, std::string_view what, Where where = Where::current());

// fstat(2): "read WHAT: reason", as it is asked before reading.
ErrorOr<struct stat> fstat(int fd, std::string_view what, Where where = Where::current());

// ppoll(2) on `fds` until the monotonic time `until` at the latest (which
// the wall clock, set at boot by NTP or from a wrong RTC, never moves): the
// number of ready descriptors, 0 once `until` has come, or "poll WHAT:
// reason". An interrupted wait goes on for what is left of it.
ErrorOr<int> poll(std::span<pollfd> fds, std::chrono::steady_clock::time_point until, std::string_view what,
                  Where where = Where::current());

// waitpid(2), blocking: the wait status, or "wait WHAT: reason".
ErrorOr<int> waitpid(pid_t pid, std::string_view what, Where where = Where::current());

// waitid(2) for an exit of `pid`, neither blocking nor reaping: whether it
// has exited. ECHILD (no such child: reaped already) counts as exited.
ErrorOr<bool> hasExited(pid_t pid, std::string_view what, Where where = Where::current());

} // namespace tovik::system
