// Knowing, without drawing, that the wallpaper already shows the picture a
// run would draw: a key of everything that decides the picture's pixels.
#pragma once

#include "common/content_hash.hpp"
#include "common/picture.hpp"

#include <string_view>

namespace tovik {

// What draws the picture besides the picture itself.
struct Rendering {
    Hash128 photograph; // of its bytes
    // Everything else it was drawn with: the code, the library's and
    // fontconfig's configuration, the environment, the face (see
    // dependency_record).
    std::string_view record;
};

// The key of `picture` drawn as `rendering` says by this program: every
// field of the picture, the rendering and the program's version. The
// photograph's bytes decide how it is laid out and prepared.
Hash128 pictureKey(const Picture& picture, const Rendering& rendering);

} // namespace tovik
