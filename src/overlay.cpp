#include "overlay.hpp"

#include "magick_api.hpp"
#include "magick_error.hpp"
#include "magick_setup.hpp"
#include "photograph.hpp"
#include "picture_key.hpp"
#include "settings.hpp"
#include "wallpaper_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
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

// A render takes a few seconds at most on the slowest board; the boot
// service's start timeout of a minute stays well beyond this.
constexpr auto libraryTimeLimit = std::chrono::seconds(30);

constexpr double textX = 1470;
constexpr std::array<double, 6> lineY = {200, 226, 252, 278, 304, 330};
constexpr double fontSize = 16;
constexpr char fontName[] = "Arial-Bold";
constexpr char hardwareAccelerationLine[] = "Аппаратное ускорение: включено";

// The six lines as the library receives them: it takes zero-terminated
// text, so each ends at its first zero byte (the kernel release's padding,
// a device-tree terminator).
std::array<std::string, 6> drawnTexts(const BoardFacts& facts)
{
    std::array<std::string, 6> texts = {facts.kernelRelease.String(), facts.version.String(), facts.freq.String(),
                                        facts.pinout.String(),        facts.bootSource.value, hardwareAccelerationLine};
    for (std::string& text : texts)
        text.resize(std::string_view(text.c_str()).size());
    return texts;
}

// Everything else the drawing below is made of, for the picture's key.
std::string drawingSettings()
{
    std::string settings = std::string("font ") + fontName + " size " + std::to_string(fontSize) + " antialias x " +
        std::to_string(textX) + " y";
    for (double y : lineY)
        settings += " " + std::to_string(y);
    return settings + " fill " + primaryColor + " line 6 " + greenColor;
}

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
    DrawAnnotation(draw, textX, y, reinterpret_cast<const unsigned char*>(text.c_str()));
}

// The picture as JPEG bytes in memory: written to the file by our own calls,
// so that a full disk or an I/O error comes back with the system's reason.
ErrorOr<MagickBlob> encodeJPEG(MagickWand* image)
{
    // Said explicitly: the library would otherwise keep the format it read.
    TRY(checkMagick(MagickSetImageFormat(image, "JPEG"), image));
    // Optimal Huffman tables need the whole picture's coefficients in memory
    // again (6 bytes a pixel) beside its pixels, for a file a few per cent
    // smaller; the library would decide by what memory happens to be left.
    TRY(checkMagick(MagickSetOption(image, "jpeg:optimize-coding", "false"), image));
    MagickBlob blob;
    blob.bytes.reset(MagickGetImageBlob(image, &blob.size));
    if (!blob.bytes) {
        TRY(checkMagick(MagickFalse, image));
        return std::unexpected(Error::make("the image library gave no JPEG"));
    }
    return blob;
}

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using CFile = std::unique_ptr<FILE, FileCloser>;

// The photograph's own descriptor as a stream for the library, from its
// start: the library decodes the file that was checked and hashed, and
// never opens the path again.
ErrorOr<CFile> streamOf(const Photograph& photograph, const std::string& path)
{
    UniqueFd copy(::fcntl(photograph.file.get(), F_DUPFD_CLOEXEC, 0));
    if (!copy || ::lseek(copy.get(), 0, SEEK_SET) != 0)
        return std::unexpected(Error::fromErrno("read", path, errno));
    CFile stream(::fdopen(copy.get(), "rb"));
    if (!stream)
        return std::unexpected(Error::fromErrno("read", path, errno));
    copy.release();
    return stream;
}

// A photograph we could not open goes to the library by path, for its own
// report of what is wrong with it ("unable to open image ...").
ErrorOr<void> readPhotograph(MagickWand* image, FILE* stream, const std::string& format)
{
    if (!stream)
        return checkMagick(MagickReadImage(image, inputPhoto.c_str()), image);
    // The format said up front: told by the library itself, it would copy
    // the whole stream to a temporary file first. The name is for the
    // library's messages; "[0]" reads the first frame alone.
    MagickSetFilename(image, (format + ":" + inputPhoto + "[0]").c_str());
    std::rewind(stream);
    auto read = checkMagick(MagickReadImageFile(image, stream), image);
    // The wand would keep the name for writing, and its format with it.
    MagickSetFilename(image, "");
    return read;
}

// A wallpaper needs the photograph's pixels and its colour profile; the
// rest (EXIF with its thumbnails, XMP, IPTC, comments) would be carried
// into every wallpaper written. A colour profile beyond any camera's is
// dropped too.
constexpr size_t colourProfileCap = 4 * 1024 * 1024;

void keepOnlyColourProfile(MagickWand* wand)
{
    Image* image = GetImageFromMagickWand(wand);
    StringInfo* colourProfile = RemoveImageProfile(image, "icc");
    magick::stripImage(image);
    if (colourProfile && GetStringInfoLength(colourProfile) <= colourProfileCap)
        magick::setImageProfile(image, "icc", colourProfile);
    if (colourProfile)
        DestroyStringInfo(colourProfile);
}

} // namespace

ErrorOr<void> stampWallpaper(const BoardFacts& facts)
{
    // Before the library may open it: a FIFO would hold it forever.
    std::optional<Photograph> photograph = TRY(examinePhotograph(inputPhoto));
    CFile stream;
    if (photograph)
        stream = TRY(streamOf(*photograph, inputPhoto));
    const std::array<std::string, 6> texts = drawnTexts(facts);

    useInstalledTypeMap();
    MagickSession magick;
    MagickWand* image = magick.image.get();
    DrawingWand* draw = magick.draw.get();
    PixelWand* color = magick.color.get();
    TRY(restrictImageLibrary());

    // At almost every boot the facts are those of the boot before: then the
    // wallpaper already shows this very picture, and reading, drawing and
    // writing it again would only cost time and wear the flash.
    std::optional<Hash128> key;
    std::string format;
    if (photograph) {
        format = photographFormat(photograph->file.get(), inputPhoto);
        loadCoders(format);
        key = pictureKey({texts, drawingSettings(), photograph->hash}, fontName);
    }
    if (key && fileShowsPicture(outputPhotoFile, *key))
        return {};

    LibraryDeadline deadline(libraryTimeLimit);
    deadline.watch(image);
    // A PNG keeps its text and colour profile compressed, and one chunk of
    // 1 MB can unpack to a gigabyte: text chunks (dropped from the
    // wallpaper anyway) are not read at all, and a colour profile that
    // unpacks beyond the largest kept is skipped.
    TRY(checkMagick(MagickSetOption(image, "png:chunk-cache-max", "1"), image));
    TRY(checkMagick(MagickSetOption(image, "png:chunk-malloc-max", "4194304"), image));
    // ImageMagick 7 copies the colour profile gathered so far at each of a
    // JPEG's profile segments, so one of tens of megabytes takes minutes to
    // read: one beyond the largest kept is not read at all (nor by 6, which
    // would read it only to have it dropped).
    if (photograph && jpegColourProfileSize(photograph->file.get()) > colourProfileCap)
        TRY(checkMagick(MagickSetOption(image, "profile:skip", "ICC"), image));
    // Past the deadline, what the library did or said is moot.
    auto read = readPhotograph(image, stream.get(), format);
    TRY(deadline.check("read " + inputPhoto));
    TRY(std::move(read));
    keepOnlyColourProfile(image);

    PixelSetColor(color, primaryColor.c_str());
    setFont(draw);
    DrawSetFontSize(draw, fontSize);
    DrawSetFillColor(draw, color);
    DrawSetTextAntialias(draw, MagickTrue);
    for (size_t line = 0; line < 5; ++line)
        annotate(draw, lineY[line], texts[line]);
    PixelSetColor(color, greenColor.c_str());
    DrawSetFillColor(draw, color);
    annotate(draw, lineY[5], texts[5]);

    auto drawn = checkMagick(MagickDrawImage(image, draw), image);
    TRY(deadline.check("draw " + outputPhotoFile));
    TRY(std::move(drawn));

    auto encoded = encodeJPEG(image);
    TRY(deadline.check("write " + outputPhotoFile));
    MagickBlob jpeg = TRY(std::move(encoded));
    std::optional<FileAttribute> attribute;
    if (key)
        attribute = FileAttribute{pictureAttributeName, pictureAttributeValue(*key, hashBytes(jpeg.view()))};
    // A board without a backgrounds folder has no desktop to show it: false
    // here, and not a failure.
    TRY(replaceFile(outputPhotoFile, jpeg.view(), attribute ? &*attribute : nullptr));
    return {};
}

} // namespace tovik
