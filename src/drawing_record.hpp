// What a drawing depended on, gathered where only the drawing part can
// gather it: from the image library, fontconfig and the dynamic loader,
// once the picture is drawn. The record itself, and how it is checked
// without them, is dependency_record's.
#pragma once

#include "font_choice.hpp"

#include <string>
#include <string_view>

namespace tovik {

// The record of the drawing just done in `font`: every object loaded (the
// program, the drawing part, the library, its coders and codecs), every
// configuration file of the library's on its search path and what those
// include, present or absent, fontconfig's configuration files and folders
// and its font folders, the loader's cache, the steering environment, and
// the face by its bytes, and `environment` (steeringEnvironment() as the
// program started). Needs the library started.
std::string drawingRecord(const FontChoice& font, std::string_view environment);

} // namespace tovik
