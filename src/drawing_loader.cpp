#include "drawing_loader.hpp"

#include "installed_paths.hpp"

#include <dlfcn.h>

namespace tovik {

namespace {

constexpr char drawingFromProgram[] = TOVIK_DRAWING_FROM_BINDIR;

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
    void* part = path.starts_with('/') ? ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL) : nullptr;
    if (!part) {
        const char* reason = ::dlerror();
        return std::unexpected(
            Error::make("load " + path + ": " + (reason ? reason : "the program's own path is unknown")));
    }
    auto* drawing = static_cast<const DrawingPart*>(::dlsym(part, drawingPartSymbol));
    if (!drawing || !drawing->draw)
        return std::unexpected(Error::make("load " + path + ": not the drawing part"));
    return drawing;
}

} // namespace tovik
