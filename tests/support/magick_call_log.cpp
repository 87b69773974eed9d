// Preloaded into the program on a test board: logs the calls that make up
// the image library's lifetime (its start and stop, each wand made and
// destroyed, with the wand's address), one a line, to the file named by
// TOVIK_CALL_LOG, then passes the call on unchanged. Into the reading and
// the drawing it injects faults: with TOVIK_FATAL_AT=NAME the call NAME
// raises instead the fatal error the library raises when its time limit
// runs out; with TOVIK_HANG_AT=NAME it never returns, computing without end
// as a decoder stuck in its own loop would, reporting no progress.
#include "drawing/magick_api.hpp"

#include <dlfcn.h>
#include <link.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

void note(const char* name, const void* wand = nullptr)
{
    const char* log = std::getenv("TOVIK_CALL_LOG");
    if (!log)
        return;
    char line[128];
    int length =
        wand ? std::snprintf(line, sizeof line, "%s %p\n", name, wand) : std::snprintf(line, sizeof line, "%s\n", name);
    int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    [[maybe_unused]] ssize_t written = ::write(fd, line, static_cast<size_t>(length));
    ::close(fd);
}

// The library's own definition: the program loads it with its drawing part,
// out of the global scope where RTLD_NEXT looks, so it is looked up in the
// library's MagickWand itself.
template<typename F>
F next(const char* name)
{
    std::string wand;
    ::dl_iterate_phdr(
        [](dl_phdr_info* object, size_t, void* found) {
            if (object->dlpi_name && std::strstr(object->dlpi_name, "libMagickWand"))
                *static_cast<std::string*>(found) = object->dlpi_name;
            return 0;
        },
        &wand);
    void* library = wand.empty() ? RTLD_NEXT : ::dlopen(wand.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    return reinterpret_cast<F>(::dlsym(library ? library : RTLD_NEXT, name));
}

void injectAt(const char* name)
{
    const char* fatal = std::getenv("TOVIK_FATAL_AT");
    if (fatal && std::strcmp(fatal, name) == 0)
        MagickFatalError(ResourceLimitFatalError, "time limit exceeded", "`Operation canceled'");
    const char* hog = std::getenv("TOVIK_HOG_AT");
    if (hog && std::strcmp(hog, name) == 0) {
        constexpr size_t size = 320 << 20;
        // Through a volatile pointer: the compiler may not leave it out.
        char* volatile taken = static_cast<char*>(std::malloc(size));
        if (!taken)
            throw std::bad_alloc();
        for (size_t at = 0; at < size; at += 4096)
            taken[at] = 1;
        std::free(taken);
    }
    const char* hang = std::getenv("TOVIK_HANG_AT");
    if (hang && std::strcmp(hang, name) == 0) {
        volatile unsigned long spin = 0;
        for (;;)
            spin = spin + 1;
    }
}

} // namespace

#define LIFETIME(name)                                                                                                 \
    extern "C" void name(void)                                                                                         \
    {                                                                                                                  \
        note(#name);                                                                                                   \
        static auto real = next<void (*)(void)>(#name);                                                                \
        real();                                                                                                        \
    }

#define MADE(type, name)                                                                                               \
    extern "C" type* name(void)                                                                                        \
    {                                                                                                                  \
        static auto real = next<type* (*)(void)>(#name);                                                               \
        type* wand = real();                                                                                           \
        note(#name, wand);                                                                                             \
        return wand;                                                                                                   \
    }

#define DESTROYED(type, name)                                                                                          \
    extern "C" type* name(type* wand)                                                                                  \
    {                                                                                                                  \
        note(#name, wand);                                                                                             \
        static auto real = next<type* (*)(type*)>(#name);                                                              \
        return real(wand);                                                                                             \
    }

#define INJECTED(ret, name, params, args)                                                                              \
    extern "C" ret name params                                                                                         \
    {                                                                                                                  \
        injectAt(#name);                                                                                               \
        static auto real = next<ret(*) params>(#name);                                                                 \
        return real args;                                                                                              \
    }

LIFETIME(MagickWandGenesis)
LIFETIME(MagickWandTerminus)
MADE(MagickWand, NewMagickWand)
MADE(DrawingWand, NewDrawingWand)
MADE(PixelWand, NewPixelWand)
DESTROYED(MagickWand, DestroyMagickWand)
DESTROYED(DrawingWand, DestroyDrawingWand)
DESTROYED(PixelWand, DestroyPixelWand)
INJECTED(MagickBooleanType, MagickReadImageBlob, (MagickWand * w, const void* b, const size_t l), (w, b, l))
INJECTED(MagickBooleanType, MagickDrawImage, (MagickWand * w, const DrawingWand* d), (w, d))
