#include "boot/drawing_loader.hpp"

#include "common/installed_paths.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace tovik {

namespace {

constexpr char drawingFromProgram[] = TOVIK_DRAWING_FROM_BINDIR;
constexpr std::string_view drawingInterface = TOVIK_DRAWING_INTERFACE;

// The image library runs its loops through OpenMP, whose runtime reads its
// settings from the environment once, when it is loaded with the drawing
// part. None of them is the environment's to give: a board of many cores
// (or an OMP_NUM_THREADS of 64) would start as many threads, whose stacks
// count against the run's memory, and libgomp ends the process with status
// 1 when one cannot start; OMP_DISPLAY_ENV and a malformed value print on
// standard error. The drawing's loops gain nothing measurable from more
// threads (the decoding and encoding are not parallel), so the library runs
// on the program's thread alone (TOVIK_LIBRARY_THREADS, which bench/run
// raises to measure that), the same on every board, within the same memory.
void settleOpenMP()
{
    std::vector<std::string> names;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view variable(*entry);
        if (variable.starts_with("OMP_") || variable.starts_with("GOMP_"))
            names.emplace_back(variable.substr(0, variable.find('=')));
    }
    for (const std::string& name : names)
        ::unsetenv(name.c_str());
    ::setenv("OMP_NUM_THREADS", std::to_string(TOVIK_LIBRARY_THREADS).c_str(), 1);
}

} // namespace

ErrorOr<const DrawingPart*> loadDrawingPart()
{
    const std::string path = installedBeside(programPath(), drawingFromProgram);
    // An absolute path: dlopen() searches for nothing. Its own dependencies
    // it finds as the program's are found. Never closed: the image library
    // keeps threads and handlers of its own until the process ends.
    // Lazily bound, as any program using the library is: binding the
    // library's own calls up front cost more than the drawing part's whole
    // start. The part itself is linked to bind at once, so one that the
    // library cannot serve fails here, with a report, not at a call.
    settleOpenMP();
    void* part = path.starts_with('/') ? ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL) : nullptr;
    if (!part) {
        const char* reason = ::dlerror();
        return std::unexpected(
            Error::make("load " + path + ": " + (reason ? reason : "the program's own path is unknown")));
    }
    auto* drawing = static_cast<const DrawingPart*>(::dlsym(part, drawingPartSymbol));
    if (!drawing)
        return std::unexpected(Error::make("load " + path + ": not the drawing part"));
    // Before anything of the table is read: a part of another build may lay
    // it out otherwise.
    const auto* interface = static_cast<const char*>(::dlsym(part, drawingInterfaceSymbol));
    if (!interface || interface != drawingInterface)
        return std::unexpected(Error::make("load " + path + ": a drawing part of another build"));
    if (!drawing->draw)
        return std::unexpected(Error::make("load " + path + ": not the drawing part"));
    return drawing;
}

} // namespace tovik
