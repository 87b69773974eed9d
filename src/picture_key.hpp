// Knowing, without drawing, that the wallpaper already shows the picture a
// run would draw: a key of everything that decides the picture's pixels.
#pragma once

#include "content_hash.hpp"
#include "picture.hpp"

#include <string>

namespace tovik {

// What draws the picture besides the picture itself.
struct Rendering {
    Hash128 photograph;  // of its bytes
    std::string font;    // the font file the library draws with, and its bytes' hash
    std::string library; // the library's version
};

// The key of `picture` drawn as `rendering` says by this program: every
// field of the picture, the rendering, the program's version, and the
// build of every shared object loaded, which includes the image library,
// the coders that decode the photograph and encode the JPEG (loaded before
// the key is taken) and the codec, text and font libraries beneath them.
Hash128 pictureKey(const Picture& picture, const Rendering& rendering);

} // namespace tovik
