// The image library's headers, from ImageMagick 6 (Debian 12) or 7
// (Debian 13), as the build chose (TOVIK_IMAGEMAGICK): the one header that
// knows which, included by the drawing part's sources that call the library
// (and by the tests and tools that use it themselves). The calls whose form
// differs between the two are wrapped here, so that the drawing part makes
// the same calls in the same order on both; and the library's exception,
// owned.
#pragma once

#if TOVIK_IMAGEMAGICK == 7
#include <MagickWand/MagickWand.h>
#elif TOVIK_IMAGEMAGICK == 6
#include <wand/MagickWand.h>
#else
#error "TOVIK_IMAGEMAGICK must be 6 or 7 (the build sets it)"
#endif

#include <memory>

namespace tovik::magick {

inline constexpr int majorVersion = TOVIK_IMAGEMAGICK;

struct ExceptionRelease {
    void operator()(ExceptionInfo* exception) const { DestroyExceptionInfo(exception); }
};
using Exception = std::unique_ptr<ExceptionInfo, ExceptionRelease>;
inline Exception newException() { return Exception(AcquireExceptionInfo()); }

// ImageMagick 7 reports through an ExceptionInfo where 6 kept the exception
// on the image. The call fails in no way the program acts on.
inline void stripImage(Image* image)
{
#if TOVIK_IMAGEMAGICK == 7
    StripImage(image, newException().get());
#else
    StripImage(image);
#endif
}

// ImageMagick 6 takes a blur factor besides the filter; 1 is no blur.
inline MagickBooleanType resizeWithLanczos(MagickWand* wand, size_t columns, size_t rows)
{
#if TOVIK_IMAGEMAGICK == 7
    return MagickResizeImage(wand, columns, rows, LanczosFilter);
#else
    return MagickResizeImage(wand, columns, rows, LanczosFilter, 1.0);
#endif
}

} // namespace tovik::magick
