// The WebP reader (src/drawing/webp_structure.hpp) held to libwebp's demuxer and
// decoder read over the whole file: wherever the first frame is whole, what
// the reader keeps is that frame alone, on the same canvas at the same place,
// decoding to the same pixels, with the colour profile where it is within
// the cap and nothing else; and it refuses only what libwebp reads as an
// animation.
#pragma once

#include "drawing/webp_structure.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <webp/decode.h>
#include <webp/demux.h>

namespace tovik::fuzz::webp {

// Decoding stays quick while fuzzing below this; the reader still runs on
// every input.
inline constexpr size_t pixelCap = 1 << 20;
// Small, so that small inputs meet both sides of it.
inline constexpr size_t colourProfileCap = 512;

struct Demuxed {
    uint32_t flags = 0;
    uint32_t canvasWidth = 0;
    uint32_t canvasHeight = 0;
    uint32_t frames = 0;
    bool firstFrameWhole = false;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    std::string fragment; // the first frame's own chunks
    std::optional<std::string> profile, exif, xmp;
};

inline std::optional<std::string> chunk(WebPDemuxer* demuxer, const char* name)
{
    WebPChunkIterator iterator{};
    std::optional<std::string> found;
    if (WebPDemuxGetChunk(demuxer, name, 1, &iterator))
        found.emplace(reinterpret_cast<const char*>(iterator.chunk.bytes), iterator.chunk.size);
    WebPDemuxReleaseChunkIterator(&iterator);
    return found;
}

// What libwebp's demuxer finds in the whole of `bytes`; nothing where it
// cannot read them all.
inline std::optional<Demuxed> demux(std::string_view bytes)
{
    const WebPData data{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
    WebPDemuxer* demuxer = WebPDemux(&data);
    if (!demuxer)
        return std::nullopt;
    Demuxed file;
    file.flags = WebPDemuxGetI(demuxer, WEBP_FF_FORMAT_FLAGS);
    file.canvasWidth = WebPDemuxGetI(demuxer, WEBP_FF_CANVAS_WIDTH);
    file.canvasHeight = WebPDemuxGetI(demuxer, WEBP_FF_CANVAS_HEIGHT);
    file.frames = WebPDemuxGetI(demuxer, WEBP_FF_FRAME_COUNT);
    WebPIterator frame{};
    if (WebPDemuxGetFrame(demuxer, 1, &frame) && frame.complete) {
        file.firstFrameWhole = true;
        file.x = frame.x_offset;
        file.y = frame.y_offset;
        file.width = frame.width;
        file.height = frame.height;
        file.fragment.assign(reinterpret_cast<const char*>(frame.fragment.bytes), frame.fragment.size);
    }
    WebPDemuxReleaseIterator(&frame);
    file.profile = chunk(demuxer, "ICCP");
    file.exif = chunk(demuxer, "EXIF");
    file.xmp = chunk(demuxer, "XMP ");
    WebPDemuxDelete(demuxer);
    return file;
}

// A frame's chunks decoded to RGBA, as the library's animation decoder
// decodes each frame; nothing where libwebp refuses them.
inline std::optional<std::string> decodeFrame(const Demuxed& file)
{
    int width = 0, height = 0;
    uint8_t* pixels =
        WebPDecodeRGBA(reinterpret_cast<const uint8_t*>(file.fragment.data()), file.fragment.size(), &width, &height);
    if (!pixels)
        return std::nullopt;
    std::optional<std::string> decoded;
    if (width == file.width && height == file.height)
        decoded.emplace(reinterpret_cast<const char*>(pixels), static_cast<size_t>(width) * height * 4);
    WebPFree(pixels);
    return decoded;
}

inline std::string checkTrim(std::string_view input)
{
    std::string trimmed(input);
    const bool kept = keepFirstWebpFrame(trimmed, colourProfileCap);
    WebPBitstreamFeatures features{};
    const bool still =
        WebPGetFeatures(reinterpret_cast<const uint8_t*>(input.data()), input.size(), &features) == VP8_STATUS_OK &&
        !features.has_animation;
    if (!kept && still)
        return "keepFirstWebpFrame: refused a still picture";
    if (!kept && trimmed != input)
        return "keepFirstWebpFrame: changed the bytes it refused";

    const std::optional<Demuxed> original = demux(input);
    if (!original || !original->firstFrameWhole)
        return {};
    if (!kept)
        return "keepFirstWebpFrame: refused a file whose first frame is whole";
    const std::optional<Demuxed> cut = demux(trimmed);
    if (!cut || !cut->firstFrameWhole)
        return "keepFirstWebpFrame: no whole first frame in what it kept";
    if (cut->frames != 1)
        return "keepFirstWebpFrame: kept " + std::to_string(cut->frames) + " frames";
    if (cut->canvasWidth != original->canvasWidth || cut->canvasHeight != original->canvasHeight)
        return "keepFirstWebpFrame: another canvas";
    if (cut->x != original->x || cut->y != original->y || cut->width != original->width ||
        cut->height != original->height)
        return "keepFirstWebpFrame: the frame at another place or of another size";
    if (cut->exif || cut->xmp || (cut->flags & (EXIF_FLAG | XMP_FLAG)))
        return "keepFirstWebpFrame: EXIF or XMP kept";
    // An empty profile is none: the library passes it over too.
    const bool profileKept =
        original->profile && !original->profile->empty() && original->profile->size() <= colourProfileCap;
    if (cut->profile != (profileKept ? original->profile : std::nullopt))
        return "keepFirstWebpFrame: the colour profile kept against its cap, or changed";
    if (static_cast<size_t>(original->width) * original->height > pixelCap)
        return {};
    const std::optional<std::string> pixels = decodeFrame(*original);
    if (pixels && decodeFrame(*cut) != pixels)
        return "keepFirstWebpFrame: the frame decodes to other pixels";
    return {};
}

} // namespace tovik::fuzz::webp
