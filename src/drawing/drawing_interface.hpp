// What passes between the program and its drawing part, the shared object
// that holds everything that needs the image library and that the program
// loads only to draw a picture (see boot/drawing_loader), so that a boot
// whose wallpaper already shows the picture never maps the library's code:
// the photograph handed in, the drawing handed back, the part's table and
// the interface's version. The two parts share nothing else but what both
// are built with (src/common/).
#pragma once

#include "common/content_hash.hpp"
#include "common/error.hpp"
#include "common/picture.hpp"

#include <optional>
#include <string>

namespace tovik {

// The photograph as the program read it: the very bytes it looked at
// before the image library may see them.
struct Photograph {
    std::string bytes; // the whole file
    Hash128 hash;      // of those bytes
};

struct Drawing {
    std::string jpeg;   // the wallpaper's bytes
    std::string record; // what the picture was drawn with (dependency_record); empty when that cannot be known
};

struct DrawingPart {
    // Reads the photograph (as photograph_reading says; nothing for one the
    // program could not open), prepares it, draws `picture` on it fitted to
    // its size and encodes the wallpaper, in the image library, bounded by
    // the library's work deadline; and records what the picture was drawn
    // with, where the face it is drawn in can be known before drawing.
    ErrorOr<Drawing> (*draw)(const Picture& picture, std::optional<Photograph> photograph);
};

// The name of the drawing part's table, a DrawingPart.
inline constexpr char drawingPartSymbol[] = "tovikDrawingPart";

// The name of the drawing part's interface version, a text: the same for
// two builds only where their parts agree on what passes between them. It
// is made when the build is configured, from this header, the headers it
// includes, the compiler and the program's version (src/CMakeLists.txt),
// and compiled into both parts as TOVIK_DRAWING_INTERFACE. The program
// loads no drawing part whose version is not its own, and looks at the
// version before the table: one of another build may lay the table out
// otherwise, or what it hands across.
inline constexpr char drawingInterfaceSymbol[] = "tovikDrawingInterface";

} // namespace tovik
