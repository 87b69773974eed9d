// What a drawing depended on, gathered where only the drawing part can
// gather it: from the image library, fontconfig and the dynamic loader,
// once the picture is drawn. The record itself, and how it is checked
// without them, is dependency_record's.
#pragma once

#include "drawing/font_choice.hpp"

#include <fontconfig/fontconfig.h>

#include <string>
#include <string_view>

namespace tovik {

// fontconfig's configuration, loaded before the library loads its fonts and
// held until the record is made. The library takes fontconfig's current
// configuration to list the faces, and releases it when done; held, it
// stays the very configuration the library read, and the record lists its
// files without reading them all over again (a tenth of a drawing's work).
// Empty where fontconfig cannot load one: the record then loads its own.
class FontConfiguration {
public:
    FontConfiguration();
    ~FontConfiguration();
    FontConfiguration(const FontConfiguration&) = delete;
    FontConfiguration& operator=(const FontConfiguration&) = delete;

    FcConfig* get() const { return m_config; }

private:
    FcConfig* m_config = nullptr;
};

// The record of the drawing just done in `font`: every object loaded (the
// program, the drawing part, the library, its coders and codecs), every
// configuration file of the library's on its search path and what those
// include, present or absent, fontconfig's configuration files and folders
// and its font folders, the loader's cache, `environment` (the steering
// environment as the program started) and the face by its bytes. Needs the
// library started.
std::string drawingRecord(const FontChoice& font, std::string_view environment, const FontConfiguration& fonts);

} // namespace tovik
