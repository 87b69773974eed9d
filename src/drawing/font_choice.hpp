// The font the picture is drawn with, as the image library will pick it,
// and what identifies that face: its file's bytes.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tovik {

struct FontChoice {
    // What the drawing names: the picture's font where the library knows it
    // (its font policy, a type map's entry, a font fontconfig lists under
    // that name), else the file of the face fontconfig matches for it.
    std::string font;
    // The face by its file's bytes and the library's entry for it; nothing
    // where the library alone would pick a face while drawing (a file of the
    // font's name in the working folder; no font at all), so that the
    // picture is not taken to be known.
    std::optional<std::string> identity;
    // The files whose bytes the identity holds: the face, and a Type 1
    // face's metrics.
    std::vector<std::string> files;
};

// The face for `fontName` ("Arial-Bold"). Where no type map names it, the
// match fontconfig gives for the family and weight its name says (a bold
// Arial: Liberation Sans Bold on Debian) is drawn on every release alike:
// left to itself, ImageMagick 6 would pick some replacement and 7 refuse
// to draw. Needs the library started.
FontChoice chooseFont(const std::string& fontName);

} // namespace tovik
