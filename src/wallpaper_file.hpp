// Replacing a file so that readers, crashes and power cuts only ever see the
// earlier content or the complete new one.
#pragma once

#include "error.hpp"

#include <string>
#include <string_view>

namespace tovik {

// An extended attribute to give the new file before it appears under its
// name, so that the file is never seen without it.
struct FileAttribute {
    std::string name;
    std::string value;
};

// Writes `content` to a new, unnamed file in the folder of `path`, flushes it
// to stable storage, gives it mode 0644 (and `attribute` where the file
// system keeps extended attributes) and renames it over `path`.
//
// The folder is locked meanwhile, and hidden temporary files that killed
// runs left in it are removed first; another run waits for the lock, for a
// few seconds at most.
//
// Returns false, having done nothing, when the folder does not exist: a
// board without a desktop. Any other failure is an error naming the step,
// the path and the system's reason ("write PATH: no space left on device");
// `path` then keeps its earlier content and nothing new is left in the
// folder, except when only the final sync of the folder failed.
ErrorOr<bool> replaceFile(const std::string& path, std::string_view content, const FileAttribute* attribute = nullptr);

} // namespace tovik
