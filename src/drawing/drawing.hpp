// Drawing the picture onto the prepared photograph with the image library,
// and encoding the wallpaper.
#pragma once

#include "common/error.hpp"
#include "common/picture.hpp"
#include "drawing/image_library.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace tovik {

// Draws `picture`'s lines onto the photograph in the library's image wand,
// in `font` (what chooseFont() chose for the picture's font). An unknown
// font is left to the library to replace.
ErrorOr<void> drawPicture(ImageLibrary& library, const Picture& picture, const std::string& font);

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

// The quality the wallpaper is encoded at: 92, where the lines' small
// glyphs keep their colours, or the photograph's own where it is a JPEG of a
// higher one, so that the wallpaper loses none of it. Asked of the
// photograph just read, before the library does anything else with it.
size_t wallpaperQuality(ImageLibrary& library);

// The picture in the image wand as JPEG bytes, at `quality`, every colour
// kept at full resolution.
ErrorOr<LibraryBytes> encodeJPEG(ImageLibrary& library, size_t quality);

} // namespace tovik
