// The floor for the benchmark: the image library's bare work on the
// photograph, read and written again as JPEG, with nothing of our own.
// With "wallpaper", written as the wallpaper must be: three sRGB channels
// (by the library's own formulas, no profile), every colour at full
// resolution, quality 92 or the photograph's own where higher. The bare
// floor keeps a grey or CMYK photograph's channels and its own encoding,
// which no wallpaper with coloured text can. ImageMagick 6 writes a picture
// whose pixels are all grey as grey unless told the type to write.
//
//   floor INPUT.jpg OUTPUT.jpg [wallpaper]
#include "drawing/magick_api.hpp"

#include <algorithm>
#include <string_view>

int main(int argc, char** argv)
{
    if (argc != 3 && !(argc == 4 && std::string_view(argv[3]) == "wallpaper"))
        return 64;
    MagickWandGenesis();
    MagickWand* image = NewMagickWand();
    bool done = MagickReadImage(image, argv[1]) != MagickFalse;
    if (done && argc == 4) {
        const size_t quality = std::max<size_t>(92, MagickGetImageCompressionQuality(image));
        done = (MagickGetImageColorspace(image) == sRGBColorspace ||
                MagickTransformImageColorspace(image, sRGBColorspace) != MagickFalse) &&
            MagickSetImageType(image, TrueColorType) != MagickFalse &&
            MagickSetType(image, TrueColorType) != MagickFalse &&
            MagickSetOption(image, "jpeg:sampling-factor", "1x1,1x1,1x1") != MagickFalse &&
            MagickSetImageCompressionQuality(image, quality) != MagickFalse;
    }
    const int status = done && MagickWriteImage(image, argv[2]) != MagickFalse ? 0 : 1;
    DestroyMagickWand(image);
    MagickWandTerminus();
    return status;
}
