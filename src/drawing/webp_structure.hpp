// A WebP photograph cut down, before the image library sees it, to what its
// first frame needs: the library decodes every frame of an animation, and
// tens of thousands of tiny frames fit in a small file. The frame is found
// by libwebp's own demuxer, the one the library decodes animations with,
// and the file put together again by libwebp's muxer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tovik {

// Keeps, in place, the first frame alone: a still picture with its colour
// profile (where it holds at most `colourProfileCap` bytes), or an
// animation of that one frame, on its canvas and at its place there, with
// its animation header (the muxer makes a still picture of a frame that
// covers the whole canvas, which the library reads alike). EXIF, XMP, every later frame and any other chunk
// are dropped. Bytes that are no WebP, or in which the demuxer finds no
// whole first frame, are left as they are, for the library to judge; false
// where they declare an animation, which the library would decode whole.
bool keepFirstWebpFrame(std::string& bytes, size_t colourProfileCap);

// The EXIF orientation (1 to 8, 1 being upright) of its EXIF chunk, which
// the library reads as metadata (through libwebp's muxer, which walks the
// chunks by their sizes, as this does) but does not turn the picture by;
// 1 when there is none or it is not one of the eight.
int webpOrientation(std::string_view bytes);

} // namespace tovik
