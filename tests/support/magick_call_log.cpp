// Preloaded into the program on a test board: logs each call it makes into
// the image library that decides the library's lifetime and the drawing,
// one name a line, to the file named by TOVIK_CALL_LOG, then passes the call
// on unchanged. With TOVIK_FATAL_AT=NAME, the call NAME raises instead the
// fatal error the library raises when its time limit runs out.
#include "magick_api.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

void note(const char* name)
{
    const char* log = std::getenv("TOVIK_CALL_LOG");
    if (!log)
        return;
    int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    [[maybe_unused]] ssize_t a = ::write(fd, name, std::strlen(name));
    [[maybe_unused]] ssize_t b = ::write(fd, "\n", 1);
    ::close(fd);
}

template<typename F>
F next(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

void failFatallyAt(const char* name)
{
    const char* at = std::getenv("TOVIK_FATAL_AT");
    if (at && std::strcmp(at, name) == 0)
        MagickFatalError(ResourceLimitFatalError, "time limit exceeded", "`Operation canceled'");
}

} // namespace

#define PASS_ON(ret, name, params, args)                                                                               \
    extern "C" ret name params                                                                                         \
    {                                                                                                                  \
        note(#name);                                                                                                   \
        failFatallyAt(#name);                                                                                          \
        static auto real = next<ret(*) params>(#name);                                                                 \
        return real args;                                                                                              \
    }

PASS_ON(void, MagickWandGenesis, (void), ())
PASS_ON(void, MagickWandTerminus, (void), ())
PASS_ON(MagickWand*, NewMagickWand, (void), ())
PASS_ON(DrawingWand*, NewDrawingWand, (void), ())
PASS_ON(PixelWand*, NewPixelWand, (void), ())
PASS_ON(MagickWand*, DestroyMagickWand, (MagickWand * w), (w))
PASS_ON(DrawingWand*, DestroyDrawingWand, (DrawingWand * w), (w))
PASS_ON(PixelWand*, DestroyPixelWand, (PixelWand * w), (w))
PASS_ON(MagickBooleanType, MagickReadImage, (MagickWand * w, const char* f), (w, f))
PASS_ON(MagickBooleanType, MagickReadImageFile, (MagickWand * w, FILE* f), (w, f))
PASS_ON(MagickBooleanType, PixelSetColor, (PixelWand * w, const char* c), (w, c))
PASS_ON(MagickBooleanType, DrawSetFont, (DrawingWand * w, const char* f), (w, f))
PASS_ON(void, DrawSetFontSize, (DrawingWand * w, const double s), (w, s))
PASS_ON(void, DrawSetFillColor, (DrawingWand * w, const PixelWand* c), (w, c))
PASS_ON(void, DrawSetTextAntialias, (DrawingWand * w, const MagickBooleanType a), (w, a))
PASS_ON(void, DrawAnnotation, (DrawingWand * w, const double x, const double y, const unsigned char* t), (w, x, y, t))
PASS_ON(MagickBooleanType, MagickDrawImage, (MagickWand * w, const DrawingWand* d), (w, d))
PASS_ON(MagickBooleanType, MagickSetImageFormat, (MagickWand * w, const char* f), (w, f))
PASS_ON(MagickBooleanType, MagickWriteImage, (MagickWand * w, const char* f), (w, f))
PASS_ON(unsigned char*, MagickGetImageBlob, (MagickWand * w, size_t* l), (w, l))
PASS_ON(MagickBooleanType, MagickWriteImageFile, (MagickWand * w, FILE* f), (w, f))
PASS_ON(char*, MagickGetException, (const MagickWand* w, ExceptionType* k), (w, k))
PASS_ON(MagickBooleanType, MagickClearException, (MagickWand * w), (w))
