/*
 * Resolves a command name by trying the directories of a colon-separated search path in order; the
 * first executable match settles the result, even when that is an error.
 */
#include "boot/path_search.hpp"

#include "common/byte_text.hpp"
#include "common/system_calls.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace tovik {

namespace {

bool isExecutableFile(const std::string& path)
{
    std::optional<struct stat> st = system::stat(path);
    // Directories can grant X_OK too, as search permission.
    return st && !S_ISDIR(st->st_mode) && system::accessible(path, X_OK);
}

} // namespace

ErrorOr<std::string> lookPath(std::string_view name, const char* searchPath)
{
    std::string_view entries = searchPath ? searchPath : "";
    if (!entries.empty()) {
        for (std::string_view directory : splitAll(entries, ':')) {
            // An empty entry, as in "/bin::/usr/bin", stands for the current directory; filling it
            // in also keeps directory[0] valid below.
            if (directory.empty())
                directory = ".";
            std::string candidate = std::string(directory) + "/" + std::string(name);
            if (!isExecutableFile(candidate))
                continue;
            // With ".:/usr/bin", a match in "." ends the search here.
            if (directory[0] != '/')
                return std::unexpected(Error::make("exec: \"" + std::string(name) +
                                                   "\": cannot run executable found relative to current directory"));
            return candidate;
        }
    }
    return std::unexpected(Error::make("exec: \"" + std::string(name) + "\": executable file not found in $PATH"));
}

} // namespace tovik
