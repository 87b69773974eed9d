#include "magick_setup.hpp"

#include "magick_api.hpp"
#include "magick_error.hpp"
#include "report.hpp"

#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace tovik {

namespace {

// The library applies the last policy that matches, and this one is added
// after every policy file it found, so it decides. Patterns are the
// library's upper-case format and module names. A module is loaded only
// where the module policy grants both read and write (it asks for both at
// once, and the last right it checks decides), so what may be written is
// said by the coder policy alone.
constexpr char securityPolicy[] = R"(<policymap>
  <policy domain="delegate" rights="none" pattern="*"/>
  <policy domain="path" rights="none" pattern="@*"/>
  <policy domain="coder" rights="none" pattern="*"/>
  <policy domain="coder" rights="read" pattern="{PNG,GIF,WEBP,BMP,TIFF}"/>
  <policy domain="coder" rights="read|write" pattern="{JPEG,JPG}"/>
  <policy domain="module" rights="none" pattern="*"/>
  <policy domain="module" rights="read|write" pattern="{JPEG,JPG,PNG,GIF,WEBP,BMP,TIFF}"/>
</policymap>)";

struct Limit {
    ResourceType resource;
    MagickSizeType value;
};

// What a run may take is set by the dearest way the library decodes a
// picture: a progressive CMYK JPEG or a GIF costs 18 bytes a pixel while it
// is read (pixels of 10 bytes, plus the decoder's whole-picture buffers or
// a second copy of the pixels), an ordinary JPEG 8 to 14. 4096x2160 (a DCI
// 4K picture, 8.8 megapixels; UHD's 3840x2160 is 8.3) then peaks at 170 MB
// with the program's own 10 MB, and a photograph of up to 40 MiB (see
// photographCap) may add twice its size in metadata that the library holds
// while it reads: 255 MB at worst, under the 256 MiB a 512 MB board can
// spare at boot. The pixels are never cached on disk, and no side may pass
// 8192 pixels.
constexpr Limit limits[] = {
    {WidthResource, 8192},
    {HeightResource, 8192},
    {AreaResource, 9'000'000},
    // The pixels of the largest picture, twice over while a GIF's palette
    // picture becomes one of full colour (10 + 8 bytes a pixel).
    {MemoryResource, 160 * 1024 * 1024},
    {MapResource, 0},
    {DiskResource, 0},
};

constexpr char typeMapFromProgram[] = TOVIK_TYPEMAP_FROM_BINDIR;

// The library's default handler stops it and calls exit(1). The library is
// stopped here too, as it expects after a fatal error, then the run ends as
// every failed run does.
[[noreturn]] void endRunOnFatalError(const ExceptionType kind, const char* reason, const char* description)
{
    MagickWandTerminus();
    std::string text = exceptionKindName(kind) + ": " + (reason ? reason : "");
    if (description && *description)
        text += std::string(" ") + description;
    writeFailureReport(Error::make(std::move(text)));
    ::_exit(2);
}

std::string programPath()
{
    // The kernel's record of what runs, symbolic links resolved; without
    // /proc, the name it was started by. realpath() rather than one
    // readlink(): /proc/self may itself be reached through a link.
    const char* startedAs = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    for (const char* path : {"/proc/self/exe", startedAs}) {
        if (!path)
            continue;
        std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path, nullptr), &std::free);
        if (resolved)
            return resolved.get();
    }
    return {};
}

} // namespace

std::string installedTypeMapFolder(const std::string& programPath)
{
    size_t slash = programPath.rfind('/');
    if (slash == std::string::npos)
        return {};
    return programPath.substr(0, slash + 1) + typeMapFromProgram;
}

void useInstalledTypeMap()
{
    std::string folder = installedTypeMapFolder(programPath());
    struct stat st;
    if (folder.empty() || ::stat((folder + "/type.xml").c_str(), &st) != 0)
        return;
    // The library reads the path once, when it starts.
    std::string path = folder;
    if (const char* earlier = std::getenv("MAGICK_CONFIGURE_PATH"); earlier && *earlier)
        path += std::string(":") + earlier;
    ::setenv("MAGICK_CONFIGURE_PATH", path.c_str(), 1);
}

ErrorOr<void> restrictImageLibrary()
{
    SetFatalErrorHandler(endRunOnFatalError);

    std::unique_ptr<ExceptionInfo, decltype(&DestroyExceptionInfo)> exception(AcquireExceptionInfo(),
                                                                              &DestroyExceptionInfo);
    if (SetMagickSecurityPolicy(securityPolicy, exception.get()) == MagickFalse) {
        std::string text = exceptionKindName(exception->severity) + ": ";
        text += exception->reason ? exception->reason : "cannot set the security policy";
        return std::unexpected(Error::make(std::move(text)));
    }
    for (const Limit& limit : limits) {
        // Only ever tightened: a smaller limit from the environment or the
        // system's policy stays.
        MagickSizeType current = GetMagickResourceLimit(limit.resource);
        if (limit.value < current && SetMagickResourceLimit(limit.resource, limit.value) == MagickFalse)
            return std::unexpected(Error::make("cannot limit the image library's resources"));
    }
    // The library's own time limit counts wall-clock seconds, and a board
    // without a battery-backed clock has NTP step that clock while it draws
    // (its unsigned arithmetic makes a step back a huge one). One from the
    // environment is dropped; LibraryDeadline bounds the work instead.
    SetMagickResourceLimit(TimeResource, MagickResourceInfinity);
    return {};
}

std::string photographFormat(int fd, const std::string& path)
{
    // As much as the library itself looks at.
    unsigned char leading[2 * MaxTextExtent];
    ssize_t count;
    do
        count = ::pread(fd, leading, sizeof leading, 0);
    while (count < 0 && errno == EINTR);
    std::unique_ptr<ExceptionInfo, decltype(&DestroyExceptionInfo)> exception(AcquireExceptionInfo(),
                                                                              &DestroyExceptionInfo);
    if (count > 0)
        if (const MagicInfo* magic = GetMagicInfo(leading, static_cast<size_t>(count), exception.get()))
            if (const char* name = GetMagicName(magic))
                return name;
    std::string format;
    size_t dot = path.rfind('.');
    if (dot != std::string::npos && path.find('/', dot) == std::string::npos)
        for (char c : path.substr(dot + 1))
            format += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return format;
}

void loadCoders(const std::string& format)
{
    std::unique_ptr<ExceptionInfo, decltype(&DestroyExceptionInfo)> exception(AcquireExceptionInfo(),
                                                                              &DestroyExceptionInfo);
    if (!format.empty())
        GetMagickInfo(format.c_str(), exception.get());
    GetMagickInfo("JPEG", exception.get());
}

LibraryDeadline::LibraryDeadline(std::chrono::steady_clock::duration limit)
    : m_end(std::chrono::steady_clock::now() + limit)
{
}

void LibraryDeadline::watch(MagickWand* wand) { MagickSetProgressMonitor(wand, onProgress, this); }

MagickBooleanType LibraryDeadline::onProgress(const char*, const MagickOffsetType, const MagickSizeType, void* self)
{
    auto* deadline = static_cast<LibraryDeadline*>(self);
    if (std::chrono::steady_clock::now() >= deadline->m_end)
        deadline->m_passed = true;
    // Once false, the library breaks off what it is doing, but some coders
    // return what they have as if it were whole: passed() tells.
    return deadline->m_passed ? MagickFalse : MagickTrue;
}

ErrorOr<void> LibraryDeadline::check(std::string_view what, std::source_location where) const
{
    if (m_passed)
        return std::unexpected(Error{std::string(what) + ": time limit exceeded", where});
    return {};
}

} // namespace tovik
