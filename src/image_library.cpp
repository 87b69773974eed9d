#include "image_library.hpp"

#include "content_hash.hpp"
#include "read_file.hpp"
#include "run.hpp"
#include "system_calls.hpp"

#include "magick_api.hpp"

#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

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

// A render takes a few seconds at most on the slowest board; the boot
// service's start timeout of a minute stays well beyond this.
constexpr auto workTimeLimit = std::chrono::seconds(30);

// A colour profile as a camera or an editor gives it is a few kilobytes,
// a press profile a few megabytes; anything larger is not copied into the
// wallpaper. It also bounds what a PNG's compressed profile may unpack to.
constexpr size_t colourProfileCap = 4 * 1024 * 1024;

// A photograph's comments are a line or two; a JPEG with more than this in
// its comment segments is refused (see readPhotograph()).
constexpr size_t commentCap = 1024 * 1024;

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

// The library's work on the photograph, bounded by the monotonic clock,
// which no step of the wall clock moves: its progress reports are answered
// "stop" once the time is up.
struct WorkDeadline {
    std::chrono::steady_clock::time_point end;
    bool passed = false;

    static MagickBooleanType onProgress(const char*, const MagickOffsetType, const MagickSizeType, void* self)
    {
        auto* deadline = static_cast<WorkDeadline*>(self);
        if (std::chrono::steady_clock::now() >= deadline->end)
            deadline->passed = true;
        // Once false, the library breaks off what it is doing, but some
        // coders return what they have as if it were whole: `passed` tells.
        return deadline->passed ? MagickFalse : MagickTrue;
    }

    ErrorOr<void> check(std::string_view verb, const std::string& path,
                        std::source_location where = std::source_location::current()) const
    {
        if (passed)
            return std::unexpected(Error{std::string(verb) + " " + path + ": time limit exceeded", where});
        return {};
    }
};

struct PolicyValueRelease {
    void operator()(char* value) const { DestroyString(value); }
};

// A font file by its bytes: a face replaced by another of the same size and
// time draws differently.
constexpr off_t fontCap = 64 * 1024 * 1024;

std::optional<std::string> fileContent(const char* path)
{
    struct stat st;
    auto file = openRegularFile(path, st);
    if (!file)
        return std::nullopt;
    auto hash = hashFile(file->get(), fontCap, path);
    if (!hash)
        return std::nullopt;
    return std::string(path) + " " + hash->hex();
}

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using Stream = std::unique_ptr<FILE, FileCloser>;

// The photograph's own descriptor as a stream for the library, from its start.
ErrorOr<Stream> streamOf(const Photograph& photograph, const std::string& path)
{
    UniqueFd copy(::fcntl(photograph.file.get(), F_DUPFD_CLOEXEC, 0));
    if (!copy || ::lseek(copy.get(), 0, SEEK_SET) != 0)
        return std::unexpected(Error::fromErrno("read", path, errno));
    Stream stream(::fdopen(copy.get(), "rb"));
    if (!stream)
        return std::unexpected(Error::fromErrno("read", path, errno));
    copy.release();
    return stream;
}

// A wallpaper needs the photograph's pixels and its colour profile; the
// rest (EXIF with its thumbnails, XMP, IPTC, comments) would be carried
// into every wallpaper written.
void keepOnlyColourProfile(MagickWand* wand)
{
    Image* image = GetImageFromMagickWand(wand);
    StringInfo* colourProfile = RemoveImageProfile(image, "icc");
    magick::stripImage(image);
    if (colourProfile && GetStringInfoLength(colourProfile) <= colourProfileCap)
        magick::setImageProfile(image, "icc", colourProfile);
    if (colourProfile)
        DestroyStringInfo(colourProfile);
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

std::string installedTypeMapFolder(const std::string& programPath)
{
    size_t slash = programPath.rfind('/');
    if (slash == std::string::npos)
        return {};
    return programPath.substr(0, slash + 1) + typeMapFromProgram;
}

LibraryBytes::LibraryBytes(unsigned char* bytes, size_t size)
    : m_bytes(bytes)
    , m_size(size)
{
}

LibraryBytes::~LibraryBytes() { MagickRelinquishMemory(m_bytes); }

LibraryBytes::LibraryBytes(LibraryBytes&& other) noexcept
    : m_bytes(std::exchange(other.m_bytes, nullptr))
    , m_size(std::exchange(other.m_size, 0))
{
}

// Members die in reverse order: every wand is gone before the library stops.
struct ImageLibrary::Session {
    Started started;
    ImageWand image{NewMagickWand()};
    DrawWand draw{NewDrawingWand()};
    ColorWand color{NewPixelWand()};
    WorkDeadline deadline;
};

ImageLibrary::ImageLibrary()
    : m_session(std::make_unique<Session>())
{
}

ImageLibrary::~ImageLibrary() = default;

ErrorOr<void> ImageLibrary::restrict()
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
    // The library's own time limit counts wall-clock seconds, and a board
    // without a battery-backed clock has NTP step that clock while it draws
    // (its unsigned arithmetic makes a step back a huge one). One from the
    // environment is dropped.
    SetMagickResourceLimit(TimeResource, MagickResourceInfinity);
    return {};
}

std::string ImageLibrary::version() const { return GetMagickVersion(nullptr); }

std::optional<std::string> ImageLibrary::fontIdentity(const std::string& fontName)
{
    // As the library's text rendering picks it: a file of that name first,
    // then the system's font policy, then the type entry.
    if (IsPathAccessible(fontName.c_str()) != MagickFalse)
        return std::nullopt;
    std::unique_ptr<char, PolicyValueRelease> policyFont(GetPolicyValue("system:font"));
    if (policyFont && IsPathAccessible(policyFont.get()) != MagickFalse) {
        std::optional<std::string> content = fileContent(policyFont.get());
        if (!content)
            return std::nullopt;
        return "policy " + *content;
    }
    Exception exception = newException();
    const TypeInfo* type = GetTypeInfo(fontName.c_str(), exception.get());
    if (!type || !type->glyphs)
        return std::nullopt;
    std::optional<std::string> glyphs = fileContent(type->glyphs);
    if (!glyphs)
        return std::nullopt;
    std::string identity = "type";
    for (const char* field : {type->name, type->metrics, type->encoding, type->family, type->foundry, type->format})
        identity += std::string("\n") + (field ? field : "");
    identity += "\n" + std::to_string(type->face) + " " + std::to_string(static_cast<int>(type->style)) + " " +
        std::to_string(static_cast<int>(type->stretch)) + " " + std::to_string(type->weight) + "\n" + *glyphs;
    // Type 1 faces take their metrics from a second file.
    if (type->metrics && *type->metrics) {
        std::optional<std::string> metrics = fileContent(type->metrics);
        identity += "\n" + (metrics ? *metrics : "no metrics");
    }
    return identity;
}

std::string ImageLibrary::prepareToRead(const Photograph& photograph, const std::string& path)
{
    std::string format;
    // As much as the library itself looks at.
    char leading[2 * MaxTextExtent];
    Exception exception = newException();
    auto count = system::pread(photograph.file.get(), leading, 0, path);
    if (count && *count > 0)
        if (const MagicInfo* magic =
                GetMagicInfo(reinterpret_cast<const unsigned char*>(leading), *count, exception.get()))
            if (const char* name = GetMagicName(magic))
                format = name;
    if (format.empty()) {
        size_t dot = path.rfind('.');
        if (dot != std::string::npos && path.find('/', dot) == std::string::npos)
            for (char c : path.substr(dot + 1))
                format += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    if (!format.empty())
        GetMagickInfo(format.c_str(), exception.get());
    GetMagickInfo("JPEG", exception.get());
    return format;
}

ErrorOr<void> ImageLibrary::readPhotograph(const Photograph* photograph, const std::string& format,
                                           const std::string& path)
{
    MagickWand* image = m_session->image.get();
    WorkDeadline& deadline = m_session->deadline;
    deadline.end = std::chrono::steady_clock::now() + workTimeLimit;
    MagickSetProgressMonitor(image, WorkDeadline::onProgress, &deadline);
    // A PNG keeps its text and colour profile compressed, and one chunk of
    // 1 MB can unpack to a gigabyte: text chunks (dropped from the wallpaper
    // anyway) are not read at all, and a colour profile that unpacks beyond
    // the largest kept is skipped.
    TRY(checkMagick(MagickSetOption(image, "png:chunk-cache-max", "1") != MagickFalse, image));
    TRY(checkMagick(MagickSetOption(image, "png:chunk-malloc-max", std::to_string(colourProfileCap).c_str()) !=
                        MagickFalse,
                    image));

    if (photograph) {
        // A JPEG holds its metadata in segments of 64 KiB at most, and
        // ImageMagick 7 copies all it has gathered of a kind at each new
        // segment: tens of megabytes take minutes, during which it does not
        // report its progress, so the deadline cannot end them. What the
        // wallpaper does not keep is not read at all: EXIF, XMP and IPTC
        // never (they are dropped anyway), the colour profile where it is
        // larger than kept. Comments cannot be skipped, and so many of them
        // are no photograph's.
        JpegMetadata metadata = jpegMetadata(photograph->file.get());
        if (metadata.comments > commentCap)
            return std::unexpected(Error::make("read " + path + ": " + std::to_string(metadata.comments) +
                                               " bytes of comments, more than a photograph carries"));
        std::string skipped = metadata.colourProfile > colourProfileCap ? "APP,IPTC,ICC" : "APP,IPTC";
        TRY(checkMagick(MagickSetOption(image, "profile:skip", skipped.c_str()) != MagickFalse, image));
    }
    if (!photograph) {
        auto read = checkMagick(MagickReadImage(image, path.c_str()) != MagickFalse, image);
        TRY(deadline.check("read", path));
        TRY(std::move(read));
    } else {
        Stream stream = TRY(streamOf(*photograph, path));
        // The format said up front: told by the library itself, it would copy
        // the whole stream to a temporary file first. The name is for the
        // library's messages; "[0]" reads the first frame alone.
        MagickSetFilename(image, (format + ":" + path + "[0]").c_str());
        auto read = checkMagick(MagickReadImageFile(image, stream.get()) != MagickFalse, image);
        // The wand would keep the name for writing, and its format with it.
        MagickSetFilename(image, "");
        // Past the deadline, what the library did or said is moot.
        TRY(deadline.check("read", path));
        TRY(std::move(read));
    }
    keepOnlyColourProfile(image);
    return {};
}

ErrorOr<void> ImageLibrary::draw(const Picture& picture, const std::string& target)
{
    MagickWand* image = m_session->image.get();
    DrawingWand* draw = m_session->draw.get();
    PixelWand* color = m_session->color.get();

    PixelSetColor(color, picture.lines[0].color.c_str());
    // An unknown font is left to the library to replace; only the pending
    // exception is cleared so it cannot surface later.
    if (DrawSetFont(draw, picture.font.c_str()) == MagickFalse) {
        ExceptionType kind = UndefinedException;
        MagickRelinquishMemory(DrawGetException(draw, &kind));
        if (kind != UndefinedException)
            DrawClearException(draw);
    }
    DrawSetFontSize(draw, picture.fontSize);
    DrawSetFillColor(draw, color);
    DrawSetTextAntialias(draw, picture.antialias ? MagickTrue : MagickFalse);
    for (size_t i = 0; i < picture.lines.size(); ++i) {
        const PictureLine& line = picture.lines[i];
        // The drawing wand takes the colour's value when the fill is set.
        if (i > 0 && line.color != picture.lines[i - 1].color) {
            PixelSetColor(color, line.color.c_str());
            DrawSetFillColor(draw, color);
        }
        DrawAnnotation(draw, picture.x, line.y, reinterpret_cast<const unsigned char*>(line.text.c_str()));
    }

    auto drawn = checkMagick(MagickDrawImage(image, draw) != MagickFalse, image);
    TRY(m_session->deadline.check("draw", target));
    return drawn;
}

ErrorOr<LibraryBytes> ImageLibrary::encodeJPEG(const std::string& target)
{
    MagickWand* image = m_session->image.get();
    // Said explicitly: the library would otherwise keep the format it read.
    TRY(checkMagick(MagickSetImageFormat(image, "JPEG") != MagickFalse, image));
    // Optimal Huffman tables need the whole picture's coefficients in memory
    // again (6 bytes a pixel) beside its pixels, for a file a few per cent
    // smaller; the library would decide by what memory happens to be left.
    TRY(checkMagick(MagickSetOption(image, "jpeg:optimize-coding", "false") != MagickFalse, image));
    size_t size = 0;
    unsigned char* bytes = MagickGetImageBlob(image, &size);
    LibraryBytes jpeg(bytes, size);
    TRY(m_session->deadline.check("write", target));
    if (jpeg.view().data() == nullptr) {
        TRY(checkMagick(false, image));
        return std::unexpected(Error::make("the image library gave no JPEG"));
    }
    return jpeg;
}

} // namespace tovik
