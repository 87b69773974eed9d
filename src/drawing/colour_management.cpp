#include "drawing/colour_management.hpp"

#include "common/limits.hpp"
#include "drawing/cmyk_table.hpp"
#include "drawing/image_library.hpp"

#include "drawing/magick_api.hpp"

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tovik {

namespace {

struct ProfileRelease {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileRelease>;

struct TransformRelease {
    void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using Transform = std::unique_ptr<void, TransformRelease>;

struct LibraryMemoryRelease {
    void operator()(void* memory) const { MagickRelinquishMemory(memory); }
};

void dropProfile(MagickWand* image)
{
    size_t length = 0;
    MagickRelinquishMemory(MagickRemoveImageProfile(image, "icc", &length));
}

// How the picture's pixels are laid out for Little CMS, for the profile's
// colour space, where the picture is in that space.
struct Layout {
    cmsUInt32Number format;
    const char* channels; // as the library names them for export
    size_t size;          // bytes a pixel
};

std::optional<Layout> layoutFor(cmsColorSpaceSignature space, ColorspaceType colourspace)
{
    if (space == cmsSigCmykData && colourspace == CMYKColorspace)
        return Layout{TYPE_CMYK_8, "CMYK", 4};
    if (space == cmsSigRgbData && (colourspace == sRGBColorspace || colourspace == RGBColorspace))
        return Layout{TYPE_RGB_8, "RGB", 3};
    // A grey picture's one channel is its red one to the library.
    if (space == cmsSigGrayData && colourspace == GRAYColorspace)
        return Layout{TYPE_GRAY_8, "R", 1};
    return std::nullopt;
}

// Whether `transform` from an RGB profile into sRGB changes nothing: every
// colour of a grid through the whole cube comes out within a step of
// itself. Most photographs tagged sRGB carry a camera's or an editor's own
// sRGB profile, equal to Little CMS's in what it does if not in its bytes.
bool changesNothing(void* transform)
{
    constexpr int steps = 17;
    std::vector<uint8_t> in, out(steps * steps * steps * 3);
    in.reserve(out.size());
    for (int r = 0; r < steps; ++r)
        for (int g = 0; g < steps; ++g)
            for (int b = 0; b < steps; ++b)
                for (int channel : {r, g, b})
                    in.push_back(static_cast<uint8_t>(std::min(255, channel * 16)));
    cmsDoTransform(transform, in.data(), out.data(), steps * steps * steps);
    for (size_t i = 0; i < in.size(); ++i)
        if (std::abs(int{in[i]} - int{out[i]}) > 1)
            return false;
    return true;
}

// Whether an RGB profile is Little CMS's own sRGB in what it does, told from
// its tags: building a transform to try it costs as much as drawing the
// text. Only a matrix-shaper profile can be told so (a lookup table, where
// there is one, is what a transform would use), and only where its
// colorants and tone curves are sRGB's to well within half a step of the
// 8-bit result; anything else is left to `changesNothing`.
bool isSRGBByItsTags(void* profile, void* sRGB)
{
    for (cmsTagSignature table :
         {cmsSigAToB0Tag, cmsSigAToB1Tag, cmsSigAToB2Tag, cmsSigDToB0Tag, cmsSigDToB1Tag, cmsSigDToB2Tag})
        if (cmsIsTag(profile, table))
            return false;
    if (!cmsIsMatrixShaper(profile) || cmsGetPCS(profile) != cmsSigXYZData)
        return false;
    for (cmsTagSignature colorant : {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag}) {
        const auto* ours = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, colorant));
        const auto* theirs = static_cast<const cmsCIEXYZ*>(cmsReadTag(sRGB, colorant));
        if (!ours || !theirs)
            return false;
        for (auto [a, b] : {std::pair{ours->X, theirs->X}, {ours->Y, theirs->Y}, {ours->Z, theirs->Z}})
            if (!(std::abs(a - b) <= 0.0002))
                return false;
    }
    for (cmsTagSignature curve : {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag}) {
        const auto* ours = static_cast<const cmsToneCurve*>(cmsReadTag(profile, curve));
        const auto* theirs = static_cast<const cmsToneCurve*>(cmsReadTag(sRGB, curve));
        if (!ours || !theirs)
            return false;
        // Near black a step of the curve is a dozen steps of the result.
        for (int value = 0; value < 256; ++value)
            if (std::abs(int{cmsEvalToneCurve16(ours, static_cast<cmsUInt16Number>(value * 257))} -
                         int{cmsEvalToneCurve16(theirs, static_cast<cmsUInt16Number>(value * 257))}) > 8)
                return false;
    }
    return true;
}

// Whether each of a grey profile's 256 levels comes out a grey in sRGB, as
// it does for every grey profile but a tinted one.
bool isNeutral(const std::array<uint8_t, 256 * 3>& grey)
{
    for (size_t i = 0; i < grey.size(); i += 3)
        if (grey[i] != grey[i + 1] || grey[i] != grey[i + 2])
            return false;
    return true;
}

} // namespace

ErrorOr<void> convertThroughProfile(MagickWand* image)
{
    size_t size = 0;
    std::unique_ptr<unsigned char, LibraryMemoryRelease> bytes(MagickGetImageProfile(image, "icc", &size));
    if (!bytes || size == 0)
        return {};
    if (size > colourProfileCap) {
        dropProfile(image);
        return {};
    }
    const Profile from(cmsOpenProfileFromMem(bytes.get(), static_cast<cmsUInt32Number>(size)));
    const std::optional<Layout> layout =
        from ? layoutFor(cmsGetColorSpace(from.get()), MagickGetImageColorspace(image)) : std::nullopt;
    const Profile to(cmsCreate_sRGBProfile());
    dropProfile(image);
    if (!layout || !to)
        return {};
    const cmsUInt32Number format = layout->format;
    if (format == TYPE_RGB_8 && isSRGBByItsTags(from.get(), to.get()))
        return {};
    // Perceptual, as the profile's maker meant a picture to be seen, and as
    // Little CMS's own tools convert by default. CMYK through a table of its
    // own (cmyk_table.hpp), sampled in 16 bits.
    const bool cmyk = format == TYPE_CMYK_8;
    const Transform transform(cmsCreateTransform(from.get(), cmyk ? TYPE_CMYK_16 : format, to.get(),
                                                 cmyk ? TYPE_RGB_16 : TYPE_RGB_8, INTENT_PERCEPTUAL, 0));
    if (!transform || (format == TYPE_RGB_8 && changesNothing(transform.get())))
        return {};
    const std::optional<CmykTable> table = cmyk ? std::optional<CmykTable>(transform.get()) : std::nullopt;
    // A grey picture has 256 colours: the transform's own result for each,
    // looked up, is the same picture at a fraction of the cost.
    std::array<uint8_t, 256 * 3> grey{};
    if (format == TYPE_GRAY_8) {
        std::array<uint8_t, 256> levels;
        for (size_t level = 0; level < levels.size(); ++level)
            levels[level] = static_cast<uint8_t>(level);
        cmsDoTransform(transform.get(), levels.data(), grey.data(), levels.size());
    }
    const size_t width = MagickGetImageWidth(image), height = MagickGetImageHeight(image);
    constexpr size_t band = 64;
    if (format == TYPE_GRAY_8 && isNeutral(grey)) {
        // Every grey stays a grey: the picture keeps its one channel, each
        // level looked up in place, and is made sRGB as an untagged grey
        // photograph is. Made three channels here instead, it cost
        // ImageMagick 7 a third more than the untagged photograph: a second
        // store for its pixels, in memory not yet touched, and a copy.
        std::vector<uint8_t> levels(width * std::min(band, height));
        for (size_t y = 0; y < height; y += band) {
            const size_t rows = std::min(band, height - y);
            TRY(checkMagick(MagickExportImagePixels(image, 0, static_cast<ssize_t>(y), width, rows, "R", CharPixel,
                                                    levels.data()) != MagickFalse,
                            image));
            for (size_t i = 0; i < width * rows; ++i)
                levels[i] = grey[levels[i] * 3];
            TRY(checkMagick(MagickImportImagePixels(image, 0, static_cast<ssize_t>(y), width, rows, "I", CharPixel,
                                                    levels.data()) != MagickFalse,
                            image));
        }
        return {};
    }

    // Out of the library's pixels a band at a time, converted into one
    // 8-bit copy of the picture, which goes back in once the picture is
    // sRGB: a CMYK picture cannot take RGB pixels while it is CMYK.
    std::vector<uint8_t> in(width * std::min(band, height) * layout->size), out(width * height * 3);
    for (size_t y = 0; y < height; y += band) {
        const size_t rows = std::min(band, height - y);
        TRY(checkMagick(MagickExportImagePixels(image, 0, static_cast<ssize_t>(y), width, rows, layout->channels,
                                                CharPixel, in.data()) != MagickFalse,
                        image));
        if (table) {
            table->convert(in.data(), out.data() + y * width * 3, width * rows);
        } else if (format == TYPE_GRAY_8) {
            uint8_t* to = out.data() + y * width * 3;
            for (size_t i = 0; i < width * rows; ++i, to += 3)
                std::memcpy(to, grey.data() + in[i] * 3, 3);
        } else {
            cmsDoTransform(transform.get(), in.data(), out.data() + y * width * 3,
                           static_cast<cmsUInt32Number>(width * rows));
        }
    }
    TRY(checkMagick(MagickSetImageColorspace(image, sRGBColorspace) != MagickFalse, image));
    TRY(checkMagick(MagickImportImagePixels(image, 0, 0, width, height, "RGB", CharPixel, out.data()) != MagickFalse,
                    image));
    return {};
}

} // namespace tovik
