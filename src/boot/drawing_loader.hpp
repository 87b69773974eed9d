// Loading the drawing part: the shared object installed beside the program,
// at a path fixed relative to the program's own (TOVIK_DRAWING_FROM_BINDIR),
// never searched for.
#pragma once

#include "common/error.hpp"
#include "drawing/drawing_interface.hpp"

namespace tovik {

// The drawing part, loaded once for the rest of the run: "load PATH: reason"
// when it is missing, damaged, no drawing part, or a drawing part of another
// build (its interface version not the program's).
ErrorOr<const DrawingPart*> loadDrawingPart();

} // namespace tovik
