// The image library decodes the photograph that was checked and hashed: the
// program opens it once, and the library reads from that open file. A
// second open by path would find whatever lies there by then (another
// photograph, keyed under the first one's hash, or a FIFO that holds the
// boot).
#include "fault_board.hpp"
#include "with_image_library.hpp"

#include <gtest/gtest.h>

using namespace tovik::test;

namespace {

TEST(Photograph, IsOpenedOnceWhateverItsFormat)
{
    if (!straceCanTrace())
        GTEST_SKIP() << "strace cannot trace here";
    for (const char* format : {"JPEG", "PNG", "TIFF"}) {
        SCOPED_TRACE(format);
        TestBoard board;
        writePhoto(board.path("usr/local/tovik-wallpaper/original/wallpaper_input.jpg"), 640, 480, format);
        int opens = 0;
        for (const TracedCall& call : traceRun(board, "open,openat,openat2,creat"))
            opens += call.line.find("\"/usr/local/tovik-wallpaper/original/wallpaper_input.jpg\"") != std::string::npos;
        EXPECT_EQ(opens, 1);
    }
}

} // namespace
