// A PNG photograph's chunks, read from its bytes before the image library
// sees them: the orientation its eXIf chunk notes, which the library reads
// as metadata but does not turn the picture by (browsers do).
#pragma once

#include <string_view>

namespace tovik {

// The EXIF orientation (1 to 8, 1 being upright) of its first eXIf chunk;
// 1 when there is none or it is not one of the eight, or for bytes that are
// no PNG.
int pngOrientation(std::string_view bytes);

} // namespace tovik
