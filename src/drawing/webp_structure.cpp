#include "drawing/webp_structure.hpp"

#include "common/byte_order.hpp"
#include "drawing/tiff_structure.hpp"

#include <webp/demux.h>
#include <webp/mux.h>

#include <algorithm>
#include <memory>
#include <string_view>

namespace tovik {

namespace {

struct DemuxerRelease {
    void operator()(WebPDemuxer* demuxer) const { WebPDemuxDelete(demuxer); }
};
using Demuxer = std::unique_ptr<WebPDemuxer, DemuxerRelease>;

struct MuxRelease {
    void operator()(WebPMux* mux) const { WebPMuxDelete(mux); }
};

// A libwebp value filled in by one call and given back by another, given
// back on every way out.
template<typename T, auto release>
struct Held {
    T value{};
    Held() = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { release(&value); }
};
using Frame = Held<WebPIterator, WebPDemuxReleaseIterator>;
using Chunk = Held<WebPChunkIterator, WebPDemuxReleaseChunkIterator>;
using Assembled = Held<WebPData, WebPDataClear>;

// The demuxer keeps a record of every frame it has read, a few dozen bytes
// each, and a frame takes a few dozen bytes of the file: it reads a first
// part of the file, twice as long each time, until the first frame is whole
// in it, so that what it keeps is in proportion to that frame.
Demuxer demuxFirstFrame(std::string_view bytes, Frame& frame)
{
    for (size_t part = std::min<size_t>(bytes.size(), 64 * 1024);; part = std::min(bytes.size(), part * 2)) {
        const WebPData data{reinterpret_cast<const uint8_t*>(bytes.data()), part};
        WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
        Demuxer demuxer(WebPDemuxPartial(&data, &state));
        if (state == WEBP_DEMUX_PARSE_ERROR)
            return nullptr;
        if (demuxer && WebPDemuxGetFrame(demuxer.get(), 1, &frame.value) && frame.value.complete)
            return demuxer;
        WebPDemuxReleaseIterator(&frame.value);
        frame.value = {};
        if (part == bytes.size())
            return nullptr;
    }
}

// The muxer takes a frame as a raw VP8 or VP8L bitstream, or as a WebP file
// of its own where it has an alpha chunk beside it: the frame's chunks as
// the demuxer found them, behind an extended header of the frame's size.
std::string asStillWebp(const WebPIterator& frame)
{
    constexpr uint32_t alphaFlag = 0x10;
    const std::string_view chunks(reinterpret_cast<const char*>(frame.fragment.bytes), frame.fragment.size);
    std::string file = "RIFF";
    appendNumber(file, 4, static_cast<uint32_t>(4 + 18 + chunks.size()), ByteOrder::littleEndian);
    file += "WEBPVP8X";
    appendNumber(file, 4, 10, ByteOrder::littleEndian);
    // Transparency, whether in an alpha chunk or in a lossless bitstream.
    appendNumber(file, 4, chunks.starts_with("ALPH") || frame.has_alpha ? alphaFlag : 0, ByteOrder::littleEndian);
    appendNumber(file, 3, static_cast<uint32_t>(frame.width - 1), ByteOrder::littleEndian);
    appendNumber(file, 3, static_cast<uint32_t>(frame.height - 1), ByteOrder::littleEndian);
    file += chunks;
    return file;
}

// A chunk's size, or the file's, at `at`, which must be there.
size_t sizeAt(std::string_view bytes, size_t at) { return *numberAt(bytes, at, 4, ByteOrder::littleEndian); }

} // namespace

int webpOrientation(std::string_view bytes)
{
    // The extended header announces the EXIF chunk; without the flag the
    // library takes none.
    constexpr unsigned char exifFlag = 0x08;
    if (bytes.size() < 30 || !bytes.starts_with("RIFF") || bytes.substr(8, 8) != "WEBPVP8X" ||
        !(static_cast<unsigned char>(bytes[20]) & exifFlag))
        return 1;
    const size_t end = std::min<size_t>(bytes.size(), sizeAt(bytes, 4) + 8);
    for (size_t at = 12; at + 8 <= end;) {
        const size_t size = sizeAt(bytes, at + 4);
        if (size > end - at - 8)
            break;
        if (bytes.substr(at, 4) == "EXIF") {
            std::string_view exif = bytes.substr(at + 8, size);
            if (exif.starts_with(std::string_view("Exif\0\0", 6)))
                exif.remove_prefix(6);
            const std::optional<TiffStructure> tiff = tiffStructure(exif);
            return tiff ? tiff->orientation : 1;
        }
        at += 8 + size + (size & 1);
    }
    return 1;
}

bool keepFirstWebpFrame(std::string& bytes, size_t colourProfileCap)
{
    if (bytes.size() < 12 || !bytes.starts_with("RIFF") || bytes.compare(8, 4, "WEBP") != 0)
        return true;
    // The demuxer outlives what it hands out.
    Demuxer demuxer;
    Frame frame;
    demuxer = demuxFirstFrame(bytes, frame);
    // The library decides on an animation by the extended header's flag.
    const bool animated = bytes.size() >= 21 && bytes.compare(12, 4, "VP8X") == 0 && (bytes[20] & ANIMATION_FLAG);
    if (!demuxer)
        return !animated;
    const uint32_t flags = WebPDemuxGetI(demuxer.get(), WEBP_FF_FORMAT_FLAGS);
    std::unique_ptr<WebPMux, MuxRelease> mux(WebPMuxNew());
    if (!mux)
        return !animated;
    const std::string still = asStillWebp(frame.value);
    const WebPData image{reinterpret_cast<const uint8_t*>(still.data()), still.size()};
    WebPMuxError status;
    if (flags & ANIMATION_FLAG) {
        const WebPMuxAnimParams animation{WebPDemuxGetI(demuxer.get(), WEBP_FF_BACKGROUND_COLOR),
                                          static_cast<int>(WebPDemuxGetI(demuxer.get(), WEBP_FF_LOOP_COUNT))};
        WebPMuxFrameInfo info{};
        info.bitstream = image;
        info.x_offset = frame.value.x_offset;
        info.y_offset = frame.value.y_offset;
        info.duration = frame.value.duration;
        info.id = WEBP_CHUNK_ANMF;
        info.dispose_method = frame.value.dispose_method;
        info.blend_method = frame.value.blend_method;
        status = WebPMuxPushFrame(mux.get(), &info, 1);
        if (status == WEBP_MUX_OK)
            status = WebPMuxSetAnimationParams(mux.get(), &animation);
        if (status == WEBP_MUX_OK)
            status =
                WebPMuxSetCanvasSize(mux.get(), static_cast<int>(WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_WIDTH)),
                                     static_cast<int>(WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_HEIGHT)));
    } else {
        status = WebPMuxSetImage(mux.get(), &image, 1);
    }
    Chunk profile;
    if (status == WEBP_MUX_OK && (flags & ICCP_FLAG) && WebPDemuxGetChunk(demuxer.get(), "ICCP", 1, &profile.value) &&
        profile.value.chunk.size > 0 && profile.value.chunk.size <= colourProfileCap)
        status = WebPMuxSetChunk(mux.get(), "ICCP", &profile.value.chunk, 1);
    Assembled assembled;
    if (status == WEBP_MUX_OK)
        status = WebPMuxAssemble(mux.get(), &assembled.value);
    if (status != WEBP_MUX_OK)
        return !animated;
    bytes.assign(reinterpret_cast<const char*>(assembled.value.bytes), assembled.value.size);
    bytes.shrink_to_fit();
    return true;
}

} // namespace tovik
