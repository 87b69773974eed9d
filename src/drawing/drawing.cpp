#include "drawing/drawing.hpp"

#include "drawing/magick_api.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

namespace tovik {

ErrorOr<void> drawPicture(ImageLibrary& library, const Picture& picture, const std::string& font)
{
    MagickWand* image = library.image();
    DrawingWand* draw = library.drawing();
    PixelWand* color = library.colour();

    PixelSetColor(color, picture.lines[0].color.c_str());
    // An unknown font is left to the library to replace; only the pending
    // exception is cleared so it cannot surface later.
    if (DrawSetFont(draw, font.c_str()) == MagickFalse) {
        ExceptionType kind = UndefinedException;
        MagickRelinquishMemory(DrawGetException(draw, &kind));
        if (kind != UndefinedException)
            DrawClearException(draw);
    }
    DrawSetFontSize(draw, picture.fontSize);
    DrawSetFillColor(draw, color);
    DrawSetTextAntialias(draw, picture.antialias ? MagickTrue : MagickFalse);
    for (size_t i = 0; i < picture.lines.size(); ++i) {
        const PictureLine& line = picture.lines[i];
        // The drawing wand takes the colour's value when the fill is set.
        if (i > 0 && line.color != picture.lines[i - 1].color) {
            PixelSetColor(color, line.color.c_str());
            DrawSetFillColor(draw, color);
        }
        DrawAnnotation(draw, picture.x, line.y, reinterpret_cast<const unsigned char*>(line.text.c_str()));
    }

    auto drawn = checkMagick(MagickDrawImage(image, draw) != MagickFalse, image);
    TRY(library.deadline().check());
    return drawn;
}

LibraryBytes::LibraryBytes(unsigned char* bytes, size_t size)
    : m_bytes(bytes)
    , m_size(size)
{
}

LibraryBytes::~LibraryBytes() { MagickRelinquishMemory(m_bytes); }

LibraryBytes::LibraryBytes(LibraryBytes&& other) noexcept
    : m_bytes(std::exchange(other.m_bytes, nullptr))
    , m_size(std::exchange(other.m_size, 0))
{
}

size_t wallpaperQuality(ImageLibrary& library)
{
    constexpr size_t textQuality = 92;
    MagickWand* image = library.image();
    char* format = MagickGetImageFormat(image);
    // The library estimates a JPEG's quality from its tables as it reads it;
    // what it says of other formats is no JPEG quality.
    const bool jpeg = format && std::string_view(format) == "JPEG";
    MagickRelinquishMemory(format);
    return std::max(textQuality, jpeg ? MagickGetImageCompressionQuality(image) : 0);
}

ErrorOr<LibraryBytes> encodeJPEG(ImageLibrary& library, size_t quality)
{
    MagickWand* image = library.image();
    // Said explicitly: the library would otherwise keep the format it read.
    TRY(checkMagick(MagickSetImageFormat(image, "JPEG") != MagickFalse, image));
    // The glyphs' strokes are a pixel or two wide: colours sampled at half
    // the resolution, as a photograph's usually are (and as the library
    // would keep them), smear a line's colour into the photograph around
    // it, and the photograph's into the line.
    TRY(checkMagick(MagickSetOption(image, "jpeg:sampling-factor", "1x1,1x1,1x1") != MagickFalse, image));
    TRY(checkMagick(MagickSetImageCompressionQuality(image, quality) != MagickFalse, image));
    // Optimal Huffman tables need the whole picture's coefficients in memory
    // again (6 bytes a pixel) beside its pixels, for a file a few per cent
    // smaller; the library would decide by what memory happens to be left.
    TRY(checkMagick(MagickSetOption(image, "jpeg:optimize-coding", "false") != MagickFalse, image));
    size_t size = 0;
    unsigned char* bytes = MagickGetImageBlob(image, &size);
    LibraryBytes jpeg(bytes, size);
    TRY(library.deadline().check());
    if (jpeg.view().data() == nullptr) {
        TRY(checkMagick(false, image));
        return std::unexpected(Error::make("the image library gave no JPEG"));
    }
    return jpeg;
}

} // namespace tovik
