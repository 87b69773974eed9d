// Cuts the column of stamped text out of a wallpaper, for showing it small.
//
//   crop-text-column WALLPAPER.jpg OUTPUT.png

#include "drawing/magick_api.hpp"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s WALLPAPER.jpg OUTPUT.png\n", argv[0]);
        return 64;
    }
    MagickWandGenesis();
    MagickWand* wand = NewMagickWand();
    bool ok = MagickReadImage(wand, argv[1]) != MagickFalse &&
        MagickCropImage(wand, 440, 170, 1460, 180) != MagickFalse &&
        MagickSetImagePage(wand, 440, 170, 0, 0) != MagickFalse && MagickStripImage(wand) != MagickFalse &&
        MagickWriteImage(wand, argv[2]) != MagickFalse;
    if (!ok) {
        ExceptionType kind;
        char* description = MagickGetException(wand, &kind);
        std::fprintf(stderr, "crop-text-column: %s\n", description ? description : "failed");
        MagickRelinquishMemory(description);
    }
    DestroyMagickWand(wand);
    MagickWandTerminus();
    return ok ? 0 : 1;
}
