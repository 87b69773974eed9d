#include "drawing/photograph_reading.hpp"

#include "common/limits.hpp"
#include "drawing/colour_management.hpp"
#include "drawing/jpeg_header.hpp"
#include "drawing/jpeg_structure.hpp"
#include "drawing/photograph_format.hpp"
#include "drawing/png_structure.hpp"
#include "drawing/tiff_structure.hpp"
#include "drawing/webp_structure.hpp"

#include "drawing/magick_api.hpp"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace tovik {

namespace {

std::string pixels(size_t width, size_t height) { return std::to_string(width) + "x" + std::to_string(height); }

std::string mebibytes(size_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB"; }

// libjpeg decodes at N/8 of the size; through the library, N is 8, 4, 3, 2
// or 1. A JPEG within the pixels any photograph may have is decoded whole;
// a larger one at the largest N that brings it within a UHD screen.
size_t jpegEighths(size_t width, size_t height)
{
    if (width * height <= pixelCap)
        return 8;
    for (size_t eighths : {4, 3, 2}) {
        const size_t w = (width * eighths + 7) / 8, h = (height * eighths + 7) / 8;
        if (std::max(w, h) <= decodedLongSide && std::min(w, h) <= decodedShortSide)
            return eighths;
    }
    return 1;
}

// The library asks libjpeg for 1/d of the size, d the whole part of the
// ratio between the picture and the size it is given, and libjpeg rounds
// 1/d up to the next N/8: d = 2, 3, 4, 8 give N = 4, 3, 2, 1.
std::string jpegSizeOption(size_t width, size_t height, size_t eighths)
{
    const double ratio = (eighths == 4 ? 2 : eighths == 3 ? 3 : eighths == 2 ? 4 : 8) + 0.5;
    char text[64];
    std::snprintf(text, sizeof text, "%.3fx%.3f", static_cast<double>(width) / ratio,
                  static_cast<double>(height) / ratio);
    return text;
}

// The refusals are reported where the photograph is read.
using Where = std::source_location;

ErrorOr<void> checkSides(size_t width, size_t height, const std::string& path, Where where)
{
    if (width > sideCap || height > sideCap)
        return std::unexpected(Error{"read " + path + ": " + pixels(width, height) + " pixels, more than the " +
                                         std::to_string(sideCap) + " a side a photograph may have",
                                     where});
    return {};
}

// libjpeg decodes 8-bit lossy JPEGs alone; the library would refuse the
// others in words about its pixel cache.
ErrorOr<void> checkJpegKind(const JpegHeader& header, const std::string& path, Where where)
{
    if (header.precision != 8)
        return std::unexpected(
            Error{"read " + path + ": a " + std::to_string(header.precision) + "-bit JPEG: only 8-bit JPEGs are drawn",
                  where});
    if (header.lossless || header.hierarchical)
        return std::unexpected(Error{"read " + path + ": a " + (header.lossless ? "lossless" : "hierarchical") +
                                         " JPEG: only baseline and progressive JPEGs are drawn",
                                     where});
    return {};
}

ErrorOr<void> checkJpeg(const JpegFrame& frame, size_t scans, const std::string& path, Where where)
{
    TRY(checkSides(frame.width, frame.height, path, where));
    if (frame.coefficientBytes > coefficientCap)
        return std::unexpected(Error{"read " + path + ": a progressive JPEG of " + pixels(frame.width, frame.height) +
                                         " pixels, whose decoding takes " + mebibytes(frame.coefficientBytes) +
                                         ", more than the " + mebibytes(coefficientCap) + " allowed",
                                     where});
    if (scans > scanCap)
        return std::unexpected(Error{"read " + path + ": a JPEG of " + std::to_string(scans) +
                                         " scans, more than the " + std::to_string(scanCap) + " one may have",
                                     where});
    return {};
}

// What the library takes the photograph for, from its headers alone.
ErrorOr<void> checkDeclaredSize(MagickWand* image, const std::string& bytes, const std::string& format,
                                const std::string& path, Where where)
{
    TRY(checkMagick(MagickPingImageBlob(image, bytes.data(), bytes.size()) != MagickFalse, image, where));
    const size_t width = MagickGetImageWidth(image), height = MagickGetImageHeight(image);
    MagickRemoveImage(image);
    TRY(checkSides(width, height, path, where));
    if (width * height > pixelCap)
        return std::unexpected(Error{"read " + path + ": a " + format + " photograph of " + pixels(width, height) +
                                         " pixels, more than the " + std::to_string(pixelCap / 1'000'000) +
                                         " megapixels one may have (a JPEG may have " + pixels(sideCap, sideCap) + ")",
                                     where});
    return {};
}

// Some coders meet an error, keep what they decoded so far and report
// success (a JPEG past the library's count of scans comes back black): an
// error is a failure whatever came back. A warning (a JPEG cut short) is
// not, and the picture is drawn.
ErrorOr<void> expectNoError(MagickWand* image, Where where = Where::current())
{
    return checkMagick(MagickGetExceptionType(image) < ErrorException, image, where);
}

ErrorOr<void> expectPicture(MagickWand* image, const std::string& path, Where where = Where::current())
{
    // ImageMagick 6's PNG reader can fail on a damaged file without saying so.
    if (MagickGetNumberImages(image) == 0)
        return std::unexpected(Error{"read " + path + ": no picture could be decoded", where});
    return {};
}

} // namespace

ErrorOr<void> readPhotograph(ImageLibrary& library, std::optional<Photograph> photograph, const std::string& path)
{
    MagickWand* image = library.image();
    WorkDeadline& deadline = library.deadline();
    deadline.during("read", path);
    // A PNG keeps its text and colour profile compressed, and one chunk of
    // 1 MB can unpack to a gigabyte: text chunks (no wallpaper keeps them)
    // are not read at all, and a colour profile that unpacks beyond the
    // largest used is skipped. A TIFF's EXIF directory is not read either.
    for (auto [option, value] : {std::pair<const char*, std::string>{"png:chunk-cache-max", "1"},
                                 {"png:chunk-malloc-max", std::to_string(colourProfileCap)},
                                 {"tiff:exif-properties", "false"}})
        TRY(checkMagick(MagickSetOption(image, option, value.c_str()) != MagickFalse, image));

    if (!photograph) {
        auto read = checkMagick(MagickReadImage(image, path.c_str()) != MagickFalse, image);
        TRY(deadline.check());
        TRY(std::move(read));
        TRY(expectNoError(image));
        return expectPicture(image, path);
    }

    std::string bytes = std::move(photograph->bytes);
    // The library takes no bytes for no file.
    if (bytes.empty())
        return std::unexpected(Error::make("read " + path + ": empty file"));
    const std::string format = TRY(photographFormat(bytes, path));
    // Which way is up, where the library would not turn the picture by it
    // (and for a JPEG, whose EXIF block it does not see).
    std::optional<int> orientation;
    if (format == "JPEG") {
        const JpegStructure jpeg = jpegStructure(bytes, colourProfileCap);
        trimJpeg(bytes, jpeg);
        orientation = jpeg.orientation;
        // The frame as libjpeg reads it from what the library will be given.
        // Where it reads none, the library, decoding with the same libjpeg,
        // finds none either and says why.
        const JpegHeader header = readJpegHeader(bytes);
        TRY(checkJpegKind(header, path, Where::current()));
        if (header.frame) {
            const JpegFrame& frame = *header.frame;
            TRY(checkJpeg(frame, jpeg.scans, path, Where::current()));
            if (size_t eighths = jpegEighths(frame.width, frame.height); eighths < 8)
                TRY(checkMagick(
                    MagickSetOption(image, "jpeg:size", jpegSizeOption(frame.width, frame.height, eighths).c_str()) !=
                        MagickFalse,
                    image));
        }
    } else if (format == "PNG") {
        orientation = pngOrientation(bytes);
    } else if (format == "WEBP") {
        orientation = webpOrientation(bytes);
        if (!keepFirstWebpFrame(bytes, colourProfileCap))
            return std::unexpected(
                Error::make("read " + path + ": a WebP animation whose first frame libwebp cannot take out"));
    } else if (format == "TIFF") {
        if (!keepFirstTiffPage(bytes))
            return std::unexpected(Error::make("read " + path + ": a TIFF whose first page is read from its header"));
    }
    // The format said up front, as the library told it: the library would
    // otherwise look at the bytes again. The name is for the library's
    // messages; "[0]" reads the first frame alone.
    MagickSetFilename(image, (format + ":" + path + "[0]").c_str());
    if (format != "JPEG")
        TRY(checkDeclaredSize(image, bytes, format, path, Where::current()));
    auto read = checkMagick(MagickReadImageBlob(image, bytes.data(), bytes.size()) != MagickFalse, image);
    // The wand would keep the name for writing, and its format with it.
    MagickSetFilename(image, "");
    // Past the deadline, what the library did or said is moot.
    TRY(deadline.check());
    TRY(std::move(read));
    TRY(expectNoError(image));
    TRY(expectPicture(image, path));
    // The library never saw the EXIF block that says which way is up.
    if (orientation)
        MagickSetImageOrientation(image, static_cast<OrientationType>(*orientation));
    return {};
}

} // namespace tovik
