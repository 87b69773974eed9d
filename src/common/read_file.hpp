// Reading a regular file whole and bounded, without waiting on anything that
// is not one: the fact files, the photograph, the files a record lists, the
// image library's configuration.
#pragma once

#include "common/error.hpp"
#include "common/limits.hpp"
#include "common/unique_fd.hpp"

#include <sys/stat.h>

#include <cstddef>
#include <source_location>
#include <string>

namespace tovik {

// The whole content of the regular file at `path`, byte for byte, when it
// holds at most `cap` bytes. Errors read "open PATH: reason" or
// "read PATH: reason"; anything but a regular file (a FIFO, a device, a
// socket) is "read PATH: not a regular file", a folder
// "read PATH: is a directory", and more than `cap` bytes
// "read PATH: file too large".
ErrorOr<std::string> readWholeFile(const std::string& path, size_t cap = factFileCap);

// Opens the regular file at `path` for reading, without waiting for a FIFO's
// writer or a device, and fills `st`; `moreFlags` are added to open()'s. The
// errors are those of readWholeFile() but the size; "not a regular file"
// alone carries no system error.
ErrorOr<UniqueFd> openRegularFile(const std::string& path, struct stat& st, int moreFlags = 0);

// As openRegularFile(), for a path that anything may name (a record kept in a
// file that may have been edited): the file is looked at first without
// being opened (O_PATH), and opened through that very look only where it is
// a regular file (through /proc, else by its path once more if that still
// names the same file). Opening a device runs its driver, and a watchdog's
// reboots the board when it is closed without its magic byte.
ErrorOr<UniqueFd> openRegularFileLookedAt(const std::string& path, struct stat& st);

// The rest of the file `fd` that openRegularFile() opened (`st` its status),
// as readWholeFile() reads it; errors are reported at `where`.
ErrorOr<std::string> readOpenFile(int fd, const struct stat& st, size_t cap, const std::string& path,
                                  std::source_location where = std::source_location::current());

} // namespace tovik
