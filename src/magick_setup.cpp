#include "magick_setup.hpp"

#include "magick_error.hpp"
#include "report.hpp"

#include <wand/MagickWand.h>

#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace tovik {

namespace {

// The library applies the last policy that matches, and this one is added
// after every policy file it found, so it decides. Patterns are the
// library's upper-case format and module names.
constexpr char securityPolicy[] = R"(<policymap>
  <policy domain="delegate" rights="none" pattern="*"/>
  <policy domain="path" rights="none" pattern="@*"/>
  <policy domain="coder" rights="none" pattern="*"/>
  <policy domain="coder" rights="read" pattern="{PNG,GIF,WEBP,BMP,TIFF}"/>
  <policy domain="coder" rights="read|write" pattern="{JPEG,JPG}"/>
  <policy domain="module" rights="none" pattern="*"/>
  <policy domain="module" rights="read" pattern="{PNG,GIF,WEBP,BMP,TIFF}"/>
  <policy domain="module" rights="read|write" pattern="{JPEG,JPG}"/>
</policymap>)";

struct Limit {
    ResourceType resource;
    MagickSizeType value;
};

// A 3840x2160 photograph takes 66 MB of pixels (four 16-bit channels); up
// to 32 megapixels fit in memory, anything larger is refused rather than
// cached on disk, and no side may pass 8192 pixels. The time limit (a render
// takes a few seconds on the slowest board) stays well inside the boot
// service's start timeout of a minute.
constexpr Limit limits[] = {
    {WidthResource, 8192}, {HeightResource, 8192}, {AreaResource, 32'000'000}, {MemoryResource, 256 * 1024 * 1024},
    {MapResource, 0},      {DiskResource, 0},      {TimeResource, 30},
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
    return {};
}

} // namespace tovik
