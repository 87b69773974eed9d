#include "overlay.hpp"

#include "magick_error.hpp"
#include "magick_setup.hpp"
#include "photograph.hpp"
#include "settings.hpp"
#include "wallpaper_file.hpp"

#include <wand/MagickWand.h>

#include <memory>
#include <string>
#include <string_view>

namespace tovik {

namespace {

// The library's lifetime and its three objects. Members die in reverse
// order, so every wand is gone before the library is stopped.
class MagickLibrary {
public:
    MagickLibrary() { MagickWandGenesis(); }
    ~MagickLibrary() { MagickWandTerminus(); }
    MagickLibrary(const MagickLibrary&) = delete;
    MagickLibrary& operator=(const MagickLibrary&) = delete;
};

template<typename Wand, Wand* (*destroy)(Wand*)>
struct WandDestroyer {
    void operator()(Wand* wand) const
    {
        // The destroyers return what they could not free; nothing is
        // expected, but whatever comes back is ours to release.
        if (Wand* left = destroy(wand))
            MagickRelinquishMemory(left);
    }
};

using ImageWand = std::unique_ptr<MagickWand, WandDestroyer<MagickWand, DestroyMagickWand>>;
using DrawWand = std::unique_ptr<DrawingWand, WandDestroyer<DrawingWand, DestroyDrawingWand>>;
using ColorWand = std::unique_ptr<PixelWand, WandDestroyer<PixelWand, DestroyPixelWand>>;

struct MagickSession {
    MagickLibrary library;
    ImageWand image{NewMagickWand()};
    DrawWand draw{NewDrawingWand()};
    ColorWand color{NewPixelWand()};
};

struct MagickMemoryRelease {
    void operator()(unsigned char* bytes) const { MagickRelinquishMemory(bytes); }
};

// Bytes the library allocated, released back to it.
struct MagickBlob {
    std::unique_ptr<unsigned char, MagickMemoryRelease> bytes;
    size_t size = 0;
    std::string_view view() const { return {reinterpret_cast<const char*>(bytes.get()), size}; }
};

constexpr double textX = 1470;
constexpr double fontSize = 16;
constexpr char fontName[] = "Arial-Bold";
constexpr char hardwareAccelerationLine[] = "Аппаратное ускорение: включено";

void setFont(DrawingWand* draw)
{
    // An unknown font is left to the library to replace; only the pending
    // exception is cleared so it cannot surface later.
    if (DrawSetFont(draw, fontName) != MagickFalse)
        return;
    ExceptionType kind = UndefinedException;
    MagickRelinquishMemory(DrawGetException(draw, &kind));
    if (kind != UndefinedException)
        DrawClearException(draw);
}

void annotate(DrawingWand* draw, double y, const std::string& text)
{
    // The library takes zero-terminated text, so a value ends at its first
    // zero byte (the kernel release's padding, a device-tree terminator).
    DrawAnnotation(draw, textX, y, reinterpret_cast<const unsigned char*>(text.c_str()));
}

// The picture as JPEG bytes in memory: written to the file by our own calls,
// so that a full disk or an I/O error comes back with the system's reason.
ErrorOr<MagickBlob> encodeJPEG(MagickWand* image)
{
    // Said explicitly: the library would otherwise keep the format it read.
    TRY(checkMagick(MagickSetImageFormat(image, "JPEG"), image));
    MagickBlob blob;
    blob.bytes.reset(MagickGetImageBlob(image, &blob.size));
    if (!blob.bytes) {
        TRY(checkMagick(MagickFalse, image));
        return std::unexpected(Error::make("the image library gave no JPEG"));
    }
    return blob;
}

} // namespace

ErrorOr<void> stampWallpaper(const BoardFacts& facts)
{
    // Before the library may open it: a FIFO would hold it forever.
    TRY(checkPhotograph(inputPhoto));

    useInstalledTypeMap();
    MagickSession magick;
    MagickWand* image = magick.image.get();
    DrawingWand* draw = magick.draw.get();
    PixelWand* color = magick.color.get();
    TRY(restrictImageLibrary());

    TRY(checkMagick(MagickReadImage(image, inputPhoto.c_str()), image));

    PixelSetColor(color, primaryColor.c_str());
    setFont(draw);
    DrawSetFontSize(draw, fontSize);
    DrawSetFillColor(draw, color);
    DrawSetTextAntialias(draw, MagickTrue);
    annotate(draw, 200, facts.kernelRelease.String());
    annotate(draw, 226, facts.version.String());
    annotate(draw, 252, facts.freq.String());
    annotate(draw, 278, facts.pinout.String());
    annotate(draw, 304, facts.bootSource.value);
    PixelSetColor(color, greenColor.c_str());
    DrawSetFillColor(draw, color);
    annotate(draw, 330, hardwareAccelerationLine);

    TRY(checkMagick(MagickDrawImage(image, draw), image));

    MagickBlob jpeg = TRY(encodeJPEG(image));
    // A board without a backgrounds folder has no desktop to show it: false
    // here, and not a failure.
    TRY(replaceFile(outputPhotoFile, jpeg.view()));
    return {};
}

} // namespace tovik
