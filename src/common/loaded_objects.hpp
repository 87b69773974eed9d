// Which code this process runs, and which code a file holds: shared objects
// by the GNU build ID (the linker's hash of an object's contents) in their
// notes.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tovik {

struct LoadedObject {
    std::string path;    // as it was loaded; empty for the program itself
    std::string buildId; // in hex; empty for an object built without one
};

// Every object the process has loaded, the program itself first.
std::vector<LoadedObject> loadedObjects();

// The build ID in the notes of the ELF file open at `fd` (read at offsets:
// its position stays; `path` names it in what is read), in hex: what
// loadedObjects() says of it once loaded. Nothing for a file that cannot be
// read, is no ELF file of this machine's kind, or carries no build ID.
std::optional<std::string> fileBuildId(int fd, const std::string& path);

} // namespace tovik
