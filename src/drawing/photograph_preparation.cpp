#include "drawing/photograph_preparation.hpp"

#include "drawing/colour_management.hpp"

#include "common/limits.hpp"
#include "common/picture.hpp"
#include "drawing/magick_api.hpp"

#include <algorithm>
#include <cmath>

namespace tovik {

ErrorOr<PhotographSize> preparePhotograph(ImageLibrary& library)
{
    MagickWand* image = library.image();
    PixelWand* background = library.colour();
    PixelSetColor(background, flattenColour);
    TRY(checkMagick(MagickSetImageBackgroundColor(image, background) != MagickFalse, image));
    // An animation's first frame may cover part of its canvas: a viewer
    // shows the canvas, the frame in its place.
    size_t canvasWidth = 0, canvasHeight = 0;
    ssize_t frameX = 0, frameY = 0;
    MagickGetImagePage(image, &canvasWidth, &canvasHeight, &frameX, &frameY);
    const size_t width = MagickGetImageWidth(image), height = MagickGetImageHeight(image);
    if (canvasWidth > 0 && canvasHeight > 0 && (canvasWidth != width || canvasHeight != height || frameX || frameY))
        TRY(checkMagick(MagickExtentImage(image, canvasWidth, canvasHeight, -frameX, -frameY) != MagickFalse, image));
    TRY(convertThroughProfile(image));
    if (MagickGetImageColorspace(image) != sRGBColorspace)
        TRY(checkMagick(MagickTransformImageColorspace(image, sRGBColorspace) != MagickFalse, image));
    if (MagickGetImageDepth(image) > 8)
        TRY(checkMagick(MagickSetImageDepth(image, 8) != MagickFalse, image));
    if (MagickGetImageAlphaChannel(image) != MagickFalse)
        TRY(checkMagick(MagickSetImageAlphaChannel(image, RemoveAlphaChannel) != MagickFalse, image));
    // Said outright: ImageMagick 6 keeps a greyscale photograph's type, and
    // would write the wallpaper in grey whatever colours are drawn on it.
    TRY(checkMagick(MagickSetImageType(image, TrueColorType) != MagickFalse, image));
    // Turned last: a quarter turn copies the pixels, and by now they take
    // the least room they will.
    if (OrientationType turn = MagickGetImageOrientation(image);
        turn != UndefinedOrientation && turn != TopLeftOrientation)
        TRY(checkMagick(MagickAutoOrientImage(image) != MagickFalse, image));
    // The picture is all there is: no canvas around it, no offset (a turn
    // leaves one), which the drawing would count its places from.
    TRY(checkMagick(MagickSetImagePage(image, 0, 0, 0, 0) != MagickFalse, image));
    magick::stripImage(GetImageFromMagickWand(image));
    TRY(library.deadline().check());
    return PhotographSize{MagickGetImageWidth(image), MagickGetImageHeight(image)};
}

ErrorOr<PhotographSize> enlargeToDesign(ImageLibrary& library, PhotographSize size)
{
    const auto width = static_cast<double>(size.width), height = static_cast<double>(size.height);
    const double pixels = width * height;
    // An enlargement by f holds the photograph, its first pass (f times its
    // pixels) and the result (f squared times) at once.
    constexpr auto heldPixels = static_cast<double>(enlargementPixelCap);
    const double factor =
        std::min({std::max(designWidth / width, designHeight / height), sideCap / width, sideCap / height,
                  std::sqrt(pixelCap / pixels), std::sqrt(heldPixels / pixels - 0.75) - 0.5});
    // Also where the room held is too little for any (the root of a negative).
    if (!(factor > 1))
        return size;
    // A hair over, so that a side the factor makes whole (the design's 1920
    // or 1080, a cap) is not a pixel short for the arithmetic's rounding.
    const auto scaled = [factor](double side) { return static_cast<size_t>(std::floor(side * factor + 1e-6)); };
    const PhotographSize enlarged{scaled(width), scaled(height)};
    MagickWand* image = library.image();
    auto resized = checkMagick(magick::resizeWithLanczos(image, enlarged.width, enlarged.height) != MagickFalse, image);
    TRY(library.deadline().check());
    TRY(std::move(resized));
    return enlarged;
}

} // namespace tovik
