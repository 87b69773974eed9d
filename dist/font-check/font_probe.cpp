// Shows how ImageMagick (6 or 7, as built) resolves a font name, the way the program uses it.
//
//   tovik-font-probe resolve NAME        prints the font file NAME maps to,
//                                        or nothing when it is unknown
//   tovik-font-probe draw FONT OUT.ppm   draws a fixed Cyrillic and Latin
//                                        sample with FONT (a name or a file)
//                                        through a drawing wand, as the
//                                        program does, and writes it
#include "drawing/magick_api.hpp"

#include <cstdio>
#include <cstring>

namespace {

int resolve(const char* name)
{
    ExceptionInfo* exception = AcquireExceptionInfo();
    const TypeInfo* type = GetTypeInfo(name, exception);
    if (type != nullptr && type->glyphs != nullptr && LocaleCompare(type->name, name) == 0)
        std::printf("%s\n", type->glyphs);
    DestroyExceptionInfo(exception);
    return 0;
}

int draw(const char* font, const char* out)
{
    MagickWand* image = NewMagickWand();
    DrawingWand* drawing = NewDrawingWand();
    PixelWand* colour = NewPixelWand();
    int status = 1;
    if (PixelSetColor(colour, "white") != MagickFalse && MagickNewImage(image, 420, 70, colour) != MagickFalse) {
        PixelSetColor(colour, "black");
        DrawSetFillColor(drawing, colour);
        DrawSetFont(drawing, font);
        DrawSetFontSize(drawing, 36);
        DrawSetTextAntialias(drawing, MagickTrue);
        DrawAnnotation(drawing, 8, 50, reinterpret_cast<const unsigned char*>("Версия ядра: Wg"));
        if (MagickDrawImage(image, drawing) != MagickFalse && MagickWriteImage(image, out) != MagickFalse)
            status = 0;
    }
    if (status != 0) {
        ExceptionType severity;
        char* text = MagickGetException(image, &severity);
        std::fprintf(stderr, "tovik-font-probe: %s\n", text);
        MagickRelinquishMemory(text);
    }
    DestroyPixelWand(colour);
    DestroyDrawingWand(drawing);
    DestroyMagickWand(image);
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    if (!((argc == 3 && std::strcmp(argv[1], "resolve") == 0) || (argc == 4 && std::strcmp(argv[1], "draw") == 0))) {
        std::fprintf(stderr, "usage: tovik-font-probe resolve NAME | draw FONT OUT.ppm\n");
        return 2;
    }
    MagickWandGenesis();
    int status = argc == 3 ? resolve(argv[2]) : draw(argv[2], argv[3]);
    MagickWandTerminus();
    return status;
}
