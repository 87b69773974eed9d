// Running an external command as a child and collecting what it prints.
#pragma once

#include "error.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tovik {

// Finds `name` through the directories of `searchPath` (a PATH value), in
// order; an empty entry stands for the current directory. The first match
// ends the search, and a match through a relative directory is refused:
// a program running as root must not start whatever lies in its current
// directory. A null or empty `searchPath` finds nothing.
ErrorOr<std::string> lookPath(std::string_view name, const char* searchPath);

struct ChildOutput {
    std::string standardOutput;
    int waitStatus = 0; // as waitpid() reports it
};

// Starts the program at the absolute path `program` with `arguments` (argv[0]
// included) and the caller's environment, no shell in between. The child
// reads the null device, its standard error goes to the null device, and its
// standard output is collected to the end before the child is waited for.
// Whatever we ignore or block, the child starts with every signal at its
// default and none blocked.
ErrorOr<ChildOutput> runAndCollect(const std::string& program, const std::vector<std::string>& arguments);

} // namespace tovik
