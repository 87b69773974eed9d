// What the image library is allowed to do, set by the program itself so that
// a run by hand is as safe as a run under the boot service: no environment
// variable or configuration folder can loosen it.
#pragma once

#include "error.hpp"
#include "magick_api.hpp"

#include <chrono>
#include <cstdio>
#include <source_location>
#include <string>
#include <string_view>

namespace tovik {

// Before the library starts: puts the type map installed beside the program
// (the one that names a face for "Arial-Bold") first on the library's
// configuration path, so the program draws the same font however it is
// started. Folders already on the path still come after it, and so do the
// system's type maps and fontconfig's fonts, so a real Arial Bold still wins.
void useInstalledTypeMap();

// The folder useInstalledTypeMap() looks for: `programPath`'s folder, then
// the data folder as installed relative to it.
std::string installedTypeMapFolder(const std::string& programPath);

// Once the library has started, before it reads anything:
// - only raster photographs may be read (JPEG, PNG, GIF, WebP, BMP, TIFF) and
//   only JPEG written; vector, script, remote and indirect formats and every
//   external delegate program are refused;
// - width, height, area, memory, map and disk are limited, so pixels never
//   spill to disk and a forged size is refused instead of allocated (tighter
//   limits from the environment or a policy file are kept); the library's
//   wall-clock time limit is lifted, see LibraryDeadline;
// - a fatal error of the library (a time limit, say) ends the run with the
//   failure report and status 2 instead of the library's exit(1).
ErrorOr<void> restrictImageLibrary();

// The format the library reads the open file `fd` as, told as the library
// tells it: by its leading bytes, else by `path`'s extension ("PNG",
// "JPG").
std::string photographFormat(int fd, const std::string& path);

// Loads the coder modules that decode `format` and encode JPEG, with the
// codec libraries they bring: the library would only load them while
// reading and writing, and until then they are not among the objects a
// picture's key names. A format the policy refuses is left for the read to
// report.
void loadCoders(const std::string& format);

// Bounds the library's work on a wand (reading, drawing, encoding) by the
// monotonic clock, which no step of the wall clock moves: its progress
// reports are answered "stop" once the time is up. A step that runs past
// the deadline is an error "WHAT: time limit exceeded", even where the
// library returns what it had done as if it were whole.
class LibraryDeadline {
public:
    explicit LibraryDeadline(std::chrono::steady_clock::duration limit);
    LibraryDeadline(const LibraryDeadline&) = delete;
    LibraryDeadline& operator=(const LibraryDeadline&) = delete;

    // For every image the wand reads from now on.
    void watch(MagickWand* wand);
    ErrorOr<void> check(std::string_view what, std::source_location where = std::source_location::current()) const;

private:
    static MagickBooleanType onProgress(const char*, MagickOffsetType, MagickSizeType, void* self);
    std::chrono::steady_clock::time_point m_end;
    bool m_passed = false;
};

} // namespace tovik
