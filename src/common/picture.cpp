#include "common/picture.hpp"

#include <algorithm>

namespace tovik {

Picture fittedTo(Picture picture, size_t width, size_t height)
{
    const auto w = static_cast<double>(width), h = static_cast<double>(height);
    // Multiplied before divided, so that the design's own shape comes out
    // exact and its picture untouched.
    const double shownWidth = std::min(w, h * designWidth / designHeight);
    const double shownHeight = shownWidth * designHeight / designWidth;
    const double left = (w - shownWidth) / 2, top = (h - shownHeight) / 2;
    const double scale = shownWidth / designWidth;
    picture.x = left + picture.x * scale;
    picture.fontSize *= scale;
    for (PictureLine& line : picture.lines)
        line.y = top + line.y * scale;
    return picture;
}

} // namespace tovik
