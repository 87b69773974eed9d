/*
 * Finds a program by trying its name in the folders of a colon-separated search path, in order,
 * until one holds an executable file.
 */
#include "path_search.hpp"

#include "byte_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovik {

namespace {

bool isExecutableFile(const std::string& path)
{
    struct stat st;
    // A folder must be ruled out here, since X_OK on one only means it may be searched.
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    // Judged with the effective ids, the ones exec will use.
    return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

} // namespace

ErrorOr<std::string> lookPath(std::string_view name, const char* searchPath)
{
    std::string_view entries = searchPath ? searchPath : "";
    if (!entries.empty()) {
        for (std::string_view directory : splitAll(entries, ':')) {
            // Also keeps directory[0] below within bounds.
            if (directory.empty())
                directory = ".";
            std::string candidate = std::string(directory) + "/" + std::string(name);
            if (!isExecutableFile(candidate))
                continue;
            // A relative match ends the search: with "bin:/usr/bin", an executable bin/ls is an
            // error even if /usr/bin/ls exists.
            if (directory[0] != '/')
                return std::unexpected(Error::make("exec: \"" + std::string(name) +
                                                   "\": cannot run executable found relative to current directory"));
            return candidate;
        }
    }
    // A null or empty search path ends here too.
    return std::unexpected(Error::make("exec: \"" + std::string(name) + "\": executable file not found in $PATH"));
}

} // namespace tovik
