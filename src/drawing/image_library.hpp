// The image library, ImageMagick's MagickWand, as the drawing part starts
// it: its lifetime and its three wands, the type map installed beside the
// program that it reads first, what it may read and how much, and its
// errors as values. Its own types are named here without its headers
// (magick_api.hpp), which only the sources that call it include.
#pragma once

#include "common/error.hpp"
#include "drawing/work_deadline.hpp"

#include <memory>
#include <source_location>
#include <string>

// The library's own types, named here without its headers.
struct _MagickWand;
struct _DrawingWand;
struct _PixelWand;

namespace tovik {

// "ERROR_BLOB" for 435 and so on through the library's published exception
// kinds; "UnknownError[N]" for any other code.
std::string exceptionKindName(int code);

// Judges the result of a library call on `wand` (the library's MagickWand):
// a failed call with a pending exception is an error "KIND: description",
// and the exception is cleared; anything else, a failed call with no
// exception pending included, is success.
ErrorOr<void> checkMagick(bool succeeded, _MagickWand* wand,
                          std::source_location where = std::source_location::current());

// The folder of the type map installed beside the program at
// `programPath`: its folder, then the data folder as installed relative to it.
std::string installedTypeMapFolder(const std::string& programPath);

// The library, started for the run with its three wands (the image, the
// drawing and the colour) and stopped again, wands first, on every way out.
class ImageLibrary {
public:
    // Puts the type map installed beside the program (the one that names a
    // face for "Arial-Bold") first on the library's configuration path, so
    // that the program draws the same font however it is started, starts
    // the library, and sets what it may do, whatever the environment or a
    // policy file says, before it reads anything:
    // - only raster photographs (JPEG, PNG, GIF, WebP, BMP, TIFF) are read,
    //   only JPEG is written; vector, script, remote and indirect formats and
    //   every external delegate program are refused;
    // - width, height, pixels and the pixels' memory are limited and the
    //   pixels never spill to disk (a tighter limit from outside stays), so a
    //   forged size is refused instead of allocated;
    // - the library's wall-clock time limit is lifted: its work is bounded
    //   by `deadline`, which counts monotonic time, instead.
    // A fatal error of the library ends the run with the failure report
    // instead of the library's exit(1).
    static ErrorOr<ImageLibrary> start(WorkDeadline& deadline);

    ImageLibrary(ImageLibrary&&) noexcept;
    ImageLibrary& operator=(ImageLibrary&&) = delete;
    ~ImageLibrary();

    _MagickWand* image() const;
    _DrawingWand* drawing() const;
    _PixelWand* colour() const;
    WorkDeadline& deadline() const;

private:
    struct Session;
    explicit ImageLibrary(std::unique_ptr<Session> session);
    std::unique_ptr<Session> m_session;
};

} // namespace tovik
