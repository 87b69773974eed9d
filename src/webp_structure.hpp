// A WebP photograph cut down, before the image library sees it, to what its
// first frame needs: the library decodes every frame of an animation, and
// tens of thousands of tiny frames fit in a small file.
#pragma once

#include <cstddef>
#include <string>

namespace tovik {

// Keeps, in place, the RIFF header (its size made right), the extended
// header (VP8X, its flags made to match), the colour profile (ICCP, when it
// holds at most `colourProfileCap` bytes), the animation header and the
// first animation frame, and a still picture's own chunks (ALPH, VP8, VP8L);
// drops EXIF, XMP, every later frame and any other chunk. Bytes that are no
// WebP, or whose chunks do not add up, are left as they are, for the
// library to judge.
void keepFirstWebpFrame(std::string& bytes, size_t colourProfileCap);

} // namespace tovik
