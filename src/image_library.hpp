// The image library, ImageMagick's MagickWand, and everything the program
// asks of it: its lifetime and its three wands, what it may read and how
// much, its errors, the font it draws with, reading the photograph,
// drawing the picture and encoding the wallpaper. Nothing else in the
// program includes the library's headers.
#pragma once

#include "error.hpp"
#include "photograph.hpp"
#include "picture.hpp"

#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

// The library's own type, named here without its headers.
struct _MagickWand;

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

// JPEG bytes the library made, released back to it.
class LibraryBytes {
public:
    LibraryBytes(unsigned char* bytes, size_t size);
    ~LibraryBytes();
    LibraryBytes(LibraryBytes&& other) noexcept;
    LibraryBytes& operator=(LibraryBytes&&) = delete;
    LibraryBytes(const LibraryBytes&) = delete;
    std::string_view view() const { return {reinterpret_cast<const char*>(m_bytes), m_size}; }

private:
    unsigned char* m_bytes;
    size_t m_size;
};

// The library, started for the run with its three wands (the image, the
// drawing and the colour), and stopped again, wands first, on every way out.
class ImageLibrary {
public:
    // Puts the type map installed beside the program (the one that names a
    // face for "Arial-Bold") first on the library's configuration path, so
    // that the program draws the same font however it is started, then
    // starts the library. A fatal error of the library ends the run with the
    // failure report instead of the library's exit(1).
    ImageLibrary();
    ~ImageLibrary();
    ImageLibrary(const ImageLibrary&) = delete;
    ImageLibrary& operator=(const ImageLibrary&) = delete;

    // Sets what the library may do, whatever the environment or a policy
    // file says, before it reads anything:
    // - only raster photographs (JPEG, PNG, GIF, WebP, BMP, TIFF) are read,
    //   only JPEG is written; vector, script, remote and indirect formats and
    //   every external delegate program are refused;
    // - width, height, pixels and the pixels' memory are limited and the
    //   pixels never spill to disk (a tighter limit from outside stays), so a
    //   forged size is refused instead of allocated;
    // - the library's wall-clock time limit is lifted: the run's own bound on
    //   the library's work counts monotonic time (see readPhotograph()).
    ErrorOr<void> restrict();

    // The library's version and build, as it states them.
    std::string version() const;

    // The font the library draws `fontName` with, as its text rendering
    // picks it, with a hash of the font file's bytes: the system's font
    // policy where it names a file, else the type entry of that name.
    // Nothing when the library would only pick a substitute while drawing
    // (no entry; a file of that name in the working folder).
    std::optional<std::string> fontIdentity(const std::string& fontName);

    // The format the library reads `photograph` as, told as the library
    // tells it (by its leading bytes, else by `path`'s extension), and the
    // coders that read it and write JPEG loaded with their codec libraries:
    // the library would load them only while reading and writing, after a
    // picture's key has named the objects loaded. A format the policy
    // refuses is left for the read to report.
    std::string prepareToRead(const Photograph& photograph, const std::string& path);

    // Reads the first frame of `photograph` in `format` from the file that
    // was checked and hashed, never opening `path` again; without one (the
    // program could not open it) the library tries `path` itself, for its
    // own report of what is wrong. Keeps the photograph's colour profile and
    // drops the rest of its metadata. From here on the library's work is
    // bounded: past the time limit, on the monotonic clock, it is broken off
    // and the step that ran past it is an error "VERB PATH: time limit
    // exceeded".
    ErrorOr<void> readPhotograph(const Photograph* photograph, const std::string& format, const std::string& path);

    // Draws `picture` onto the photograph.
    ErrorOr<void> draw(const Picture& picture, const std::string& target);

    // The picture as JPEG bytes.
    ErrorOr<LibraryBytes> encodeJPEG(const std::string& target);

private:
    struct Session;
    std::unique_ptr<Session> m_session;
};

} // namespace tovik
