// A JPEG's frame as libjpeg itself reads it from the headers, decoding
// nothing: the decoder's own answer to how large the picture is and how it
// will be decoded, so that no cap is taken from a reading of our own that
// might see another frame than the decoder does.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace tovik {

struct JpegFrame {
    size_t width = 0;
    size_t height = 0;
    // Progressive, or sequential with a scan per component: the decoder then
    // holds every coefficient of the whole picture at once.
    bool multiScan = false;
    // What those coefficients take, as libjpeg allocates them (whole blocks
    // of 64 two-byte coefficients, rounded up to whole MCUs); 0 where the
    // picture is decoded a row of blocks at a time.
    size_t coefficientBytes = 0;
};

struct JpegHeader {
    // Nothing where libjpeg cannot read the headers.
    std::optional<JpegFrame> frame;
    // Of a frame libjpeg refuses: its bits a sample (libjpeg decodes 8
    // alone), or whether it is lossless or hierarchical, which it does not
    // decode at all.
    int precision = 8;
    bool lossless = false;
    bool hierarchical = false;
};

JpegHeader readJpegHeader(std::string_view bytes);

} // namespace tovik
