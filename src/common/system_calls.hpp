// The system calls the program makes more than once, each wrapped once: a
// call that a signal interrupts (EINTR) is made again, and a failure comes
// back as an Error "VERB WHAT: reason" carrying the errno. The few calls
// whose interruption is wanted (a write or lock broken off by a
// CallDeadline, a poll that a signal ends early) are made directly where
// they are used, and say why.
#pragma once

#include "common/error.hpp"
#include "common/unique_fd.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <source_location>
#include <chrono>
#include <optional>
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

// Back to the start of the file, for reading it once more: "read WHAT: reason".
ErrorOr<void> rewind(int fd, std::string_view what, Where where = Where::current());

// One write(2) of as much of `bytes` as the kernel takes: "write WHAT: reason".
ErrorOr<size_t> write(int fd, std::string_view bytes, std::string_view what, Where where = Where::current());

// fstat(2): "read WHAT: reason", as it is asked before reading.
ErrorOr<struct stat> fstat(int fd, std::string_view what, Where where = Where::current());

// stat(2) of `path`, following links; nothing when it fails.
std::optional<struct stat> stat(const std::string& path);

// faccessat(2) with the effective ids, the ones exec uses: whether `path`
// may be used as `mode` (X_OK, ...) says.
bool accessible(const std::string& path, int mode);

// fsync(2): "fsync WHAT: reason".
ErrorOr<void> fsync(int fd, std::string_view what, Where where = Where::current());

// fchmod(2): "chmod WHAT: reason".
ErrorOr<void> fchmod(int fd, mode_t mode, std::string_view what, Where where = Where::current());

// renameat(2) within `directory`: "rename WHAT: reason".
ErrorOr<void> renameAt(int directory, const std::string& from, const std::string& to, std::string_view what,
                       Where where = Where::current());

// unlinkat(2) of a file in `directory`; whether it is gone.
bool unlinkAt(int directory, const std::string& name);

// fgetxattr(2) of the extended attribute `name`, up to `cap` bytes: its
// value, or nothing (no such attribute, no room, no extended attributes).
std::optional<std::string> attribute(int fd, const char* name, size_t cap);

// fsetxattr(2); whether it was set.
bool setAttribute(int fd, const char* name, std::string_view value);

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
