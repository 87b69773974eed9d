// Cuts the column of stamped text out of a wallpaper, where the layout puts
// it on a picture of the wallpaper's size, for showing it small.
//
//   crop-text-column WALLPAPER.jpg OUTPUT.png

#include "drawing/magick_api.hpp"
#include "common/picture.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s WALLPAPER.jpg OUTPUT.png\n", argv[0]);
        return 64;
    }
    MagickWandGenesis();
    MagickWand* wand = NewMagickWand();
    bool ok = MagickReadImage(wand, argv[1]) != MagickFalse;
    if (ok) {
        const size_t width = MagickGetImageWidth(wand), height = MagickGetImageHeight(wand);
        // The design's column on 1920x1080: from a little left of x = 1470
        // and above the first line's capitals to below the last line's
        // descenders, 440 by 170.
        tovik::Picture design;
        design.x = 1470;
        design.fontSize = 16;
        design.lines[0].y = 200;
        design.lines[5].y = 330;
        const tovik::Picture column = tovik::fittedTo(design, width, height);
        const double scale = column.fontSize / 16;
        const auto left = static_cast<ssize_t>(std::max(0.0, std::floor(column.x - 10 * scale)));
        const auto top = static_cast<ssize_t>(std::max(0.0, std::floor(column.lines[0].y - 30 * scale)));
        const auto across = static_cast<size_t>(std::ceil(440 * scale)),
                   down = static_cast<size_t>(std::ceil(170 * scale));
        ok = MagickCropImage(wand, across, down, left, top) != MagickFalse &&
            MagickSetImagePage(wand, across, down, 0, 0) != MagickFalse && MagickStripImage(wand) != MagickFalse &&
            MagickWriteImage(wand, argv[2]) != MagickFalse;
    }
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
