// The drawing part: everything that needs the image library, built as a
// shared object of its own (src/drawing_part.cpp and the files it names)
// that the program loads only to draw a picture, so that a boot whose
// wallpaper already shows the picture never maps the library's code (see
// drawing_loader). This is the one thing the two share besides the program's
// own types, and both are built together.
#pragma once

#include "error.hpp"
#include "photograph.hpp"
#include "picture.hpp"

#include <optional>
#include <string>

namespace tovik {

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

// The name of the drawing part's one exported symbol, a DrawingPart.
inline constexpr char drawingPartSymbol[] = "tovikDrawingPart";

} // namespace tovik
