#include "drawing/image_library.hpp"

#include "common/installed_paths.hpp"
#include "common/limits.hpp"
#include "common/report.hpp"

#include "drawing/magick_api.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <string_view>
#include <utility>

namespace tovik {

namespace {

// ---- What the library may do -----------------------------------------------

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

// The sides, pixels and memory any photograph may take (limits.hpp), so
// that a forged size is refused instead of allocated; and the pixels never
// cached in a mapped file or on disk.
constexpr Limit limits[] = {
    {WidthResource, sideCap},           {HeightResource, sideCap}, {AreaResource, pixelCap},
    {MemoryResource, libraryMemoryCap}, {MapResource, 0},          {DiskResource, 0},
};

// ---- Errors -----------------------------------------------------------------

struct Severity {
    int base;
    std::string_view prefix;
};

constexpr Severity severities[] = {{300, "WARNING_"}, {400, "ERROR_"}, {700, "FATAL_ERROR_"}};

struct Kind {
    int offset;
    std::string_view suffix;
};

constexpr Kind kinds[] = {
    {5, "TYPE"},           {10, "OPTION"},    {15, "DELEGATE"}, {20, "MISSING_DELEGATE"},
    {25, "CORRUPT_IMAGE"}, {30, "FILE_OPEN"}, {35, "BLOB"},     {40, "STREAM"},
    {45, "CACHE"},         {50, "CODER"},     {52, "FILTER"},   {55, "MODULE"},
    {60, "DRAW"},          {65, "IMAGE"},     {70, "WAND"},     {75, "RANDOM"},
    {80, "XSERVER"},       {85, "MONITOR"},   {90, "REGISTRY"}, {95, "CONFIGURE"},
    {99, "POLICY"},
};

// The library's default handler stops it and calls exit(1). The library is
// stopped here too, as it expects after a fatal error, then the run ends as
// every failed run does.
[[noreturn]] void endRunOnFatalError(const ExceptionType kind, const char* reason, const char* description)
{
    MagickWandTerminus();
    std::string text = exceptionKindName(kind) + ": " + (reason ? reason : "");
    if (description && *description)
        text += std::string(" ") + description;
    endRunWithFailure(Error::make(std::move(text)));
}

// ---- Lifetime and wands -----------------------------------------------------

using magick::Exception;
using magick::newException;

template<typename Wand, Wand* (*destroy)(Wand*)>
struct WandDestroyer {
    void operator()(Wand* wand) const
    {
        // The destroyers return what they could not free; nothing is
        // expected, but whatever comes back is ours to release.
        if (Wand* left = destroy(wand))
            MagickRelinquishMemory(left);
    }
};

using ImageWand = std::unique_ptr<MagickWand, WandDestroyer<MagickWand, DestroyMagickWand>>;
using DrawWand = std::unique_ptr<DrawingWand, WandDestroyer<DrawingWand, DestroyDrawingWand>>;
using ColorWand = std::unique_ptr<PixelWand, WandDestroyer<PixelWand, DestroyPixelWand>>;

constexpr char typeMapFromProgram[] = TOVIK_TYPEMAP_FROM_BINDIR;

// Folders already on the path still come after the installed one, and so do
// the system's type maps and fontconfig's fonts, so a real Arial Bold still
// wins.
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

struct Started {
    Started()
    {
        useInstalledTypeMap();
        MagickWandGenesis();
        SetFatalErrorHandler(endRunOnFatalError);
    }
    ~Started() { MagickWandTerminus(); }
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;
};

// The library's progress reports, answered "stop" once the time is up.
MagickBooleanType onProgress(const char*, const MagickOffsetType, const MagickSizeType, void* deadline)
{
    // Once false, the library breaks off what it is doing, but some coders
    // return what they have as if it were whole: the deadline's check tells.
    return static_cast<WorkDeadline*>(deadline)->passed() ? MagickFalse : MagickTrue;
}

ErrorOr<void> restrictLibrary()
{
    Exception exception = newException();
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
    // One thread, whatever MAGICK_THREAD_LIMIT says, as OpenMP is told
    // (drawing_loader.cpp); the library also sizes its per-thread buffers
    // by it.
    if (SetMagickResourceLimit(ThreadResource, TOVIK_LIBRARY_THREADS) == MagickFalse)
        return std::unexpected(Error::make("cannot limit the image library's threads"));
    // The library's own time limit counts wall-clock seconds, and a board
    // without a battery-backed clock has NTP step that clock while it draws
    // (its unsigned arithmetic makes a step back a huge one). One from the
    // environment is dropped.
    SetMagickResourceLimit(TimeResource, MagickResourceInfinity);
    return {};
}

} // namespace

std::string exceptionKindName(int code)
{
    switch (code) {
    case 0: return "EXCEPTION_UNDEFINED";
    case 300: return "EXCEPTION_WARNING";
    case 400: return "EXCEPTION_ERROR";
    case 700: return "EXCEPTION_FATAL_ERROR";
    }
    for (const Severity& severity : severities)
        for (const Kind& kind : kinds)
            if (code == severity.base + kind.offset)
                return std::string(severity.prefix) + std::string(kind.suffix);
    return "UnknownError[" + std::to_string(code) + "]";
}

ErrorOr<void> checkMagick(bool succeeded, MagickWand* wand, std::source_location where)
{
    if (succeeded)
        return {};
    ExceptionType kind = UndefinedException;
    char* description = MagickGetException(wand, &kind);
    std::string text = description ? description : "";
    MagickRelinquishMemory(description);
    if (kind == UndefinedException)
        return {};
    MagickClearException(wand);
    return std::unexpected(Error{exceptionKindName(kind) + ": " + text, where});
}

std::string installedTypeMapFolder(const std::string& program) { return installedBeside(program, typeMapFromProgram); }

// Members die in reverse order: every wand is gone before the library stops.
struct ImageLibrary::Session {
    Started started;
    ImageWand image{NewMagickWand()};
    DrawWand draw{NewDrawingWand()};
    ColorWand color{NewPixelWand()};
    WorkDeadline* deadline;
};

ImageLibrary::ImageLibrary(std::unique_ptr<Session> session)
    : m_session(std::move(session))
{
}

ImageLibrary::ImageLibrary(ImageLibrary&&) noexcept = default;
ImageLibrary::~ImageLibrary() = default;

ErrorOr<ImageLibrary> ImageLibrary::start(WorkDeadline& deadline)
{
    auto session = std::make_unique<Session>();
    session->deadline = &deadline;
    TRY(restrictLibrary());
    MagickSetProgressMonitor(session->image.get(), onProgress, &deadline);
    return ImageLibrary(std::move(session));
}

MagickWand* ImageLibrary::image() const { return m_session->image.get(); }
DrawingWand* ImageLibrary::drawing() const { return m_session->draw.get(); }
PixelWand* ImageLibrary::colour() const { return m_session->color.get(); }
WorkDeadline& ImageLibrary::deadline() const { return *m_session->deadline; }

} // namespace tovik
