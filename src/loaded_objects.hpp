// Which code this process runs: every shared object it has loaded, by name
// and build.
#pragma once

#include <string>

namespace tovik {

// One line per loaded object, the program itself first: its name and its
// GNU build ID (the linker's hash of its contents), or for an object without
// one a hash of its file's bytes.
std::string loadedObjects();

} // namespace tovik
