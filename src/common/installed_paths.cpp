/*
 * Resolves the program's own file, and builds paths beside it by text alone, without looking at
 * the disk.
 */
#include "common/installed_paths.hpp"

#include <sys/auxv.h>

#include <cstdlib>
#include <memory>

namespace tovik {

std::string programPath()
{
    // realpath() rather than one readlink(): /proc/self may itself be
    // reached through a link.
    const char* startedAs = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    for (const char* path : {"/proc/self/exe", startedAs}) {
        if (!path)
            continue;
        // realpath() allocates its result with malloc(), hence std::free; null means this
        // candidate did not resolve, and the next is tried.
        std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path, nullptr), &std::free);
        if (resolved)
            return resolved.get();
    }
    return {};
}

std::string installedBeside(const std::string& program, const std::string& fromBinDir)
{
    const size_t slash = program.rfind('/');
    // An empty programPath() ends here too, and gives an empty result.
    if (slash == std::string::npos)
        return {};
    // Keeps the slash: "/usr/bin/a" and "../share/b" give "/usr/bin/../share/b".
    return program.substr(0, slash + 1) + fromBinDir;
}

} // namespace tovik
