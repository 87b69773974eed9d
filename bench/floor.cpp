// The floor for the benchmark: the image library's bare work on the
// photograph, read and written again as JPEG, with nothing of our own.
//
//   floor INPUT.jpg OUTPUT.jpg
#include "drawing/magick_api.hpp"

int main(int argc, char** argv)
{
    if (argc != 3)
        return 64;
    MagickWandGenesis();
    MagickWand* image = NewMagickWand();
    int status =
        MagickReadImage(image, argv[1]) != MagickFalse && MagickWriteImage(image, argv[2]) != MagickFalse ? 0 : 1;
    DestroyMagickWand(image);
    MagickWandTerminus();
    return status;
}
