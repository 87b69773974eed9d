// The JPEG reader (src/drawing/jpeg_structure.hpp, src/drawing/jpeg_header.hpp) held to
// libjpeg itself: wherever the photograph decodes, the bytes the reader
// trims it to decode to the very same picture, carry nothing of what it says
// it cut, and give libjpeg's reading of the headers the same frame, so that
// no cap judged on the trimmed bytes is judged on another picture.
#pragma once

#include "drawing/jpeg_header.hpp"
#include "drawing/jpeg_structure.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

namespace tovik::fuzz::jpeg {

// Both decodes of an input stay quick while fuzzing past these; the reader
// itself still runs on every input. A progressive file may repeat scans
// without end, where a camera's has ten or so.
inline constexpr size_t pixelCap = 1 << 20;
inline constexpr int scanCap = 100;
// Small, so that small inputs meet both sides of it.
inline constexpr size_t colourProfileCap = 512;

struct Marker {
    int code;
    std::string data;
    bool operator==(const Marker&) const = default;
};

struct Decoded {
    size_t width = 0;
    size_t height = 0;
    int components = 0;
    J_COLOR_SPACE colourSpace = JCS_UNKNOWN;
    int scans = 0;
    size_t afterEnd = 0; // bytes left after the end of the image
    std::string pixels;
    std::vector<Marker> markers; // every comment and application segment met
};

enum class Outcome { decoded, refused, tooCostly };

// libjpeg leaves a decode by longjmp from its error handler: what the decode
// needs lives here, in the caller's frame, and the frame it jumps out of
// holds nothing with a destructor.
// libjpeg's source, fed from memory in pieces of `piece` bytes, and the
// fake end of the image libjpeg's own sources give at the file's end.
struct PieceSource {
    jpeg_source_mgr manager{}; // first: libjpeg's pointer to it is one to the whole

    std::string_view bytes;
    size_t at = 0;
};

inline constexpr size_t piece = 256;

inline boolean fillInput(j_decompress_ptr info)
{
    static const JOCTET end[] = {0xFF, JPEG_EOI};
    auto& source = *reinterpret_cast<PieceSource*>(info->src);
    if (source.at >= source.bytes.size()) {
        WARNMS(info, JWRN_JPEG_EOF);
        source.manager.next_input_byte = end;
        source.manager.bytes_in_buffer = 2;
        return TRUE;
    }
    const size_t count = std::min(piece, source.bytes.size() - source.at);
    source.manager.next_input_byte = reinterpret_cast<const JOCTET*>(source.bytes.data() + source.at);
    source.manager.bytes_in_buffer = count;
    source.at += count;
    return TRUE;
}

inline void skipInput(j_decompress_ptr info, long count)
{
    auto& source = *reinterpret_cast<PieceSource*>(info->src);
    while (count > static_cast<long>(source.manager.bytes_in_buffer)) {
        count -= static_cast<long>(source.manager.bytes_in_buffer);
        fillInput(info);
    }
    if (count > 0) {
        source.manager.next_input_byte += count;
        source.manager.bytes_in_buffer -= static_cast<size_t>(count);
    }
}

struct Run {
    PieceSource source;
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    jpeg_progress_mgr progress{};
    std::jmp_buf back{};
    bool tooCostly = false;
    std::string_view bytes;
    Decoded* decoded = nullptr;
};

[[noreturn]] inline void jumpBack(j_common_ptr info) { std::longjmp(static_cast<Run*>(info->client_data)->back, 1); }
// Warnings (corrupt data, a file cut short) are the decoder's to judge, as
// the image library leaves them to it: a picture it gives back counts.
inline void keepQuiet(j_common_ptr, int) {}
inline void printNothing(j_common_ptr) {}

inline void stopPastScanCap(j_common_ptr common)
{
    if (reinterpret_cast<j_decompress_ptr>(common)->input_scan_number > scanCap) {
        static_cast<Run*>(common->client_data)->tooCostly = true;
        std::longjmp(static_cast<Run*>(common->client_data)->back, 1);
    }
}

inline void decodeSteps(Run& run)
{
    jpeg_decompress_struct& info = run.info;
    Decoded& decoded = *run.decoded;
    jpeg_create_decompress(&info);
    info.progress = &run.progress;
    info.mem->max_memory_to_use = 256 * 1024 * 1024;
    // A few hundred bytes at a time: libjpeg-turbo decodes a scan by a
    // faster path where many bytes wait in its buffer, and that path takes
    // fill bytes before stuffing (FF FF 00) for a marker where the other
    // takes them for data, so that damaged data decodes by how it was
    // buffered. The library buffers as it likes; the readers are held to
    // libjpeg's rules, the same for the original and the trimmed file.
    run.source.bytes = run.bytes;
    run.source.manager.init_source = [](j_decompress_ptr) {};
    run.source.manager.fill_input_buffer = fillInput;
    run.source.manager.skip_input_data = skipInput;
    run.source.manager.resync_to_restart = jpeg_resync_to_restart;
    run.source.manager.term_source = [](j_decompress_ptr) {};
    info.src = &run.source.manager;
    jpeg_save_markers(&info, JPEG_COM, 0xFFFF);
    for (int n = 0; n < 16; ++n)
        jpeg_save_markers(&info, JPEG_APP0 + n, 0xFFFF);
    jpeg_read_header(&info, TRUE);
    if (static_cast<size_t>(info.image_width) * info.image_height > pixelCap) {
        run.tooCostly = true;
        return;
    }
    jpeg_start_decompress(&info);
    decoded.width = info.output_width;
    decoded.height = info.output_height;
    decoded.components = info.output_components;
    decoded.colourSpace = info.out_color_space;
    const size_t rowBytes = decoded.width * decoded.components;
    decoded.pixels.assign(rowBytes * decoded.height, '\0');
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = reinterpret_cast<JSAMPROW>(decoded.pixels.data() + rowBytes * info.output_scanline);
        jpeg_read_scanlines(&info, &row, 1);
    }
    // Read on to the end of the image as jpeg_finish_decompress() does, but
    // before it: it frees the segments kept, those after the last scan too.
    while (jpeg_consume_input(&info) != JPEG_REACHED_EOI)
        ;
    decoded.scans = info.input_scan_number;
    decoded.afterEnd = info.src->bytes_in_buffer;
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker; marker = marker->next)
        decoded.markers.push_back(
            {marker->marker, std::string(reinterpret_cast<const char*>(marker->data), marker->data_length)});
    jpeg_finish_decompress(&info);
}

inline bool decodeGuarded(Run& run)
{
    if (setjmp(run.back) != 0)
        return false;
    decodeSteps(run);
    return true;
}

// `bytes` decoded whole by libjpeg, into its default output colour space.
inline Outcome decode(std::string_view bytes, Decoded& decoded)
{
    Run run;
    run.bytes = bytes;
    run.decoded = &decoded;
    run.info.err = jpeg_std_error(&run.errors);
    run.errors.error_exit = jumpBack;
    run.errors.emit_message = keepQuiet;
    run.errors.output_message = printNothing;
    run.progress.progress_monitor = stopPastScanCap;
    run.info.client_data = &run;
    const bool finished = decodeGuarded(run);
    jpeg_destroy_decompress(&run.info);
    if (run.tooCostly)
        return Outcome::tooCostly;
    return finished ? Outcome::decoded : Outcome::refused;
}

inline bool isColourProfile(const Marker& marker)
{
    constexpr std::string_view signature("ICC_PROFILE\0", 12);
    return marker.code == JPEG_APP0 + 2 && marker.data.starts_with(signature) && marker.data.size() > 14;
}

// The segments the trimmed file is to keep, with something in them, in
// their order: the JFIF and Adobe headers, and the colour profile where its
// pieces hold no more than the cap.
inline std::vector<Marker> markersToKeep(const std::vector<Marker>& markers)
{
    size_t profileBytes = 0;
    for (const Marker& marker : markers)
        if (isColourProfile(marker))
            profileBytes += marker.data.size() - 14;
    std::vector<Marker> kept;
    for (const Marker& marker : markers)
        if (!marker.data.empty() &&
            (marker.code == JPEG_APP0 || marker.code == JPEG_APP0 + 14 ||
             (isColourProfile(marker) && profileBytes <= colourProfileCap)))
            kept.push_back(marker);
    return kept;
}

inline std::vector<Marker> withContent(const std::vector<Marker>& markers)
{
    std::vector<Marker> full;
    for (const Marker& marker : markers)
        if (!marker.data.empty())
            full.push_back(marker);
    return full;
}

inline bool sameFrame(const JpegHeader& a, const JpegHeader& b)
{
    if (a.frame.has_value() != b.frame.has_value() || a.precision != b.precision || a.lossless != b.lossless ||
        a.hierarchical != b.hierarchical)
        return false;
    return !a.frame ||
        (a.frame->width == b.frame->width && a.frame->height == b.frame->height &&
         a.frame->multiScan == b.frame->multiScan && a.frame->coefficientBytes == b.frame->coefficientBytes);
}

inline std::string checkTrim(std::string_view input)
{
    const JpegStructure structure = jpegStructure(input, colourProfileCap);
    std::string trimmed(input);
    trimJpeg(trimmed, structure);
    const JpegHeader trimmedHeader = readJpegHeader(trimmed);

    Decoded original;
    if (decode(input, original) != Outcome::decoded)
        return {};
    Decoded cut;
    if (decode(trimmed, cut) != Outcome::decoded)
        return "trimJpeg: the trimmed file does not decode";
    if (cut.width != original.width || cut.height != original.height || cut.components != original.components ||
        cut.colourSpace != original.colourSpace)
        return "trimJpeg: the trimmed file decodes to another size or colour space";
    if (cut.pixels != original.pixels)
        return "trimJpeg: the trimmed file decodes to other pixels";
    if (cut.afterEnd != 0)
        return "trimJpeg: bytes left after the end of the image";
    if (withContent(cut.markers) != markersToKeep(original.markers))
        return "trimJpeg: the segments left are not the JFIF and Adobe headers and the colour profile within its cap";
    if (structure.scans != static_cast<size_t>(original.scans))
        return "jpegStructure: " + std::to_string(structure.scans) + " scans, libjpeg decoded " +
            std::to_string(original.scans);
    if (!sameFrame(trimmedHeader, readJpegHeader(input)))
        return "readJpegHeader: another frame in the trimmed file";
    if (!trimmedHeader.frame || trimmedHeader.frame->width != original.width ||
        trimmedHeader.frame->height != original.height)
        return "readJpegHeader: another size than the decoded picture's";
    return {};
}

} // namespace tovik::fuzz::jpeg
