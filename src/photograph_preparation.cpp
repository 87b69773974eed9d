#include "photograph_preparation.hpp"

#include "magick_api.hpp"

#include <lcms2.h>

#include <memory>
#include <string>

namespace tovik {

namespace {

// A colour profile larger than a press profile is taken for no profile.
constexpr size_t colourProfileCap = 4 * 1024 * 1024;

struct ProfileRelease {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};

// sRGB as an ICC profile, as Little CMS defines it: the space the wallpaper
// is in, and that desktops take a JPEG without a profile to be in.
std::string sRGBProfile()
{
    std::unique_ptr<void, ProfileRelease> profile(cmsCreate_sRGBProfile());
    cmsUInt32Number size = 0;
    if (!profile || !cmsSaveProfileToMem(profile.get(), nullptr, &size))
        return {};
    std::string bytes(size, '\0');
    if (!cmsSaveProfileToMem(profile.get(), bytes.data(), &size))
        return {};
    bytes.resize(size);
    return bytes;
}

struct LibraryMemoryRelease {
    void operator()(void* memory) const { MagickRelinquishMemory(memory); }
};

size_t colourProfileSize(MagickWand* image)
{
    size_t length = 0;
    std::unique_ptr<unsigned char, LibraryMemoryRelease> profile(MagickGetImageProfile(image, "icc", &length));
    return profile ? length : 0;
}

// Through the photograph's own profile where it has one the colour
// management can use; a damaged or mismatched one (an RGB profile on a CMYK
// picture) is passed over, as viewers pass it over.
void convertThroughProfile(MagickWand* image)
{
    const size_t size = colourProfileSize(image);
    if (size == 0)
        return;
    if (size <= colourProfileCap) {
        const std::string sRGB = sRGBProfile();
        if (!sRGB.empty() && MagickProfileImage(image, "icc", sRGB.data(), sRGB.size()) != MagickFalse)
            return;
        MagickClearException(image);
    }
    size_t removed = 0;
    MagickRelinquishMemory(MagickRemoveImageProfile(image, "icc", &removed));
}

} // namespace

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
    convertThroughProfile(image);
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

} // namespace tovik
