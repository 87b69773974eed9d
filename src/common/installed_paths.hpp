// Where the program finds what is installed with it: relative to where it is
// installed itself, so that the prefix given at install time holds, and
// never through a search that the environment could steer.
#pragma once

#include <string>

namespace tovik {

// The program's own file, symbolic links resolved: the kernel's record of
// what runs, or without /proc the name it was started by; empty when
// neither resolves.
std::string programPath();

// What is installed at `fromBinDir` (a path relative to the folder of the
// program), for the program at `program`: its folder, then that path.
std::string installedBeside(const std::string& program, const std::string& fromBinDir);

} // namespace tovik
