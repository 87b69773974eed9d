#include "drawing/jpeg_header.hpp"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

namespace tovik {

namespace {

// libjpeg reports an error by calling error_exit, which must not return:
// it jumps back to readJpegHeader(). Only C frames lie between the two.
struct Failure {
    jpeg_error_mgr manager;
    std::jmp_buf back;
};

[[noreturn]] void jumpBack(j_common_ptr info) { std::longjmp(reinterpret_cast<Failure*>(info->err)->back, 1); }

// Warnings are the decoder's business when it decodes; here they change
// nothing, and nothing is printed.
void keepQuiet(j_common_ptr, int) {}
void printNothing(j_common_ptr) {}

size_t roundUp(size_t value, size_t multiple) { return (value + multiple - 1) / multiple * multiple; }

JpegFrame frameOf(const jpeg_decompress_struct& info)
{
    JpegFrame frame;
    frame.width = info.image_width;
    frame.height = info.image_height;
    // As libjpeg decides it once the first scan's header is read.
    frame.multiScan = info.progressive_mode || info.comps_in_scan < info.num_components;
    if (!frame.multiScan)
        return frame;
    // libjpeg's whole-picture coefficient buffer (jdcoefct.c): each
    // component's blocks across and down, rounded up to its sampling
    // factors.
    for (int i = 0; i < info.num_components; ++i) {
        const jpeg_component_info& component = info.comp_info[i];
        frame.coefficientBytes += roundUp(component.width_in_blocks, component.h_samp_factor) *
            roundUp(component.height_in_blocks, component.v_samp_factor) * sizeof(JBLOCK);
    }
    return frame;
}

} // namespace

JpegHeader readJpegHeader(std::string_view bytes)
{
    JpegHeader header;
    jpeg_decompress_struct info{};
    Failure failure{};
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = jumpBack;
    failure.manager.emit_message = keepQuiet;
    failure.manager.output_message = printNothing;
    if (setjmp(failure.back) != 0) {
        if (failure.manager.msg_code == JERR_BAD_PRECISION) {
            header.precision = failure.manager.msg_parm.i[0];
        } else if (failure.manager.msg_code == JERR_SOF_UNSUPPORTED) {
            // SOF3, 7, 11 and 15 are lossless; 5, 6, 13 and 14 hierarchical.
            const int marker = failure.manager.msg_parm.i[0];
            header.lossless = (marker & 3) == 3;
            header.hierarchical = !header.lossless;
        }
        jpeg_destroy_decompress(&info);
        return header;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&info, TRUE);
    header.frame = frameOf(info);
    jpeg_destroy_decompress(&info);
    return header;
}

} // namespace tovik
