// Every bound a run keeps, each with its reason: how much the program and
// the image library may read, decode and hold, and how long they wait, so
// that no input can make a run wait without end or grow without bound.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>

namespace tovik {

// ---- Files --------------------------------------------------------------------

// A fact is one short line. 64 KiB is far more than any fact or MMC host
// report holds, yet small enough that a file that never ends (a link to
// /dev/zero, a sparse gigabyte) cannot make the run grow.
inline constexpr size_t factFileCap = 64 * 1024;

// Past any ordinary photograph the library may decode (an 8192x8192 JPEG
// takes 10 to 30 MB, an uncompressed 4K BMP or TIFF 26 to 36 MB), and small
// enough that holding it while the library decodes it leaves room for the
// decoding.
inline constexpr off_t photographCap = 40 * 1024 * 1024;

// The program's own JPEG of at most 9 megapixels and a 4 MiB colour
// profile: tens of megabytes at the very most.
inline constexpr off_t wallpaperCap = 64 * 1024 * 1024;

// A file known by its bytes, hashed whole each time it is looked at: the
// face the text is drawn in (a face replaced by another of the same size and
// time draws differently), or a shared object without a build ID. A face is
// a few megabytes at most; a larger file is not known by its bytes, and a
// record that lists it does not hold.
inline constexpr off_t hashedFileCap = 64 * 1024 * 1024;

// What fileBuildId() reads of notes that lie past a file's first page, at
// most: a linker's are a few dozen bytes, in the first page.
inline constexpr size_t buildIdNotesCap = 64 * 1024;

// The image library's configuration files, as the record follows their
// includes (each names others, relative to its folder), and fontconfig's
// font folders, as it walks them: no deeper than this, and no file larger
// (the library's own are a few kilobytes).
inline constexpr size_t includeDepth = 8;
inline constexpr size_t configurationCap = 4 * 1024 * 1024;

// ---- The photograph -----------------------------------------------------------

// What a run may take is set by the dearest way the library decodes a
// picture: a progressive CMYK JPEG or a GIF costs 18 bytes a pixel while it
// is read (pixels of 10 bytes, plus the decoder's whole-picture buffers or
// a second copy of the pixels), an ordinary JPEG 8 to 14. 4096x2160 (a DCI
// 4K picture, 8.8 megapixels; UHD's 3840x2160 is 8.3) then peaks at 170 MB
// with the program's own 10 MB, and a photograph of up to photographCap may
// add twice its size in metadata that the library holds while it reads:
// 255 MB at worst, under the runMemoryBound a 512 MB board can spare at
// boot. The pixels are never cached on disk.

// No side of any photograph may pass this; the library's own limit says so
// too, but only once it has begun to decode.
inline constexpr size_t sideCap = 8192;

// Formats other than JPEG are decoded at their full size (the library's
// pixels of 8 to 10 bytes, and as much again for some decoders' own
// buffers): a UHD or DCI 4K picture, not a camera's. No photograph has more
// pixels than this once read.
inline constexpr size_t pixelCap = 9'000'000;

// A JPEG too large to decode whole is decoded at most this large, its long
// side and its short side (a UHD screen, either way up): libjpeg scales it
// down by 1/2, 3/8, 1/4 or 1/8 while decoding it, for a fraction of the
// memory.
inline constexpr size_t decodedLongSide = 3840, decodedShortSide = 2160;

// A progressive JPEG (or one with a scan per colour) is decoded from all of
// its coefficients at once, at its full size whatever it is scaled to: 3 to
// 8 bytes a pixel. This admits a progressive DCI 4K picture even in CMYK,
// and a camera's 24 megapixels in the usual 4:2:0.
inline constexpr size_t coefficientCap = 80 * 1024 * 1024;

// A progressive JPEG has a dozen scans, each a pass over its coefficients;
// thousands cost time for nothing, and the library breaks off at 1,024
// without a word.
inline constexpr size_t scanCap = 1000;

// A colour profile as a camera or an editor gives it is a few kilobytes, a
// press profile a few megabytes; a larger one is not what the colours
// depend on, and is not read (a PNG's compressed profile is not unpacked
// past it either).
inline constexpr size_t colourProfileCap = 4 * 1024 * 1024;

// What enlarging a small photograph may hold at once (the photograph, the
// filter's first pass and the result): twice the largest photograph, 144 MB
// at the 8 bytes a pixel ImageMagick 6 takes, within the library's memory
// limit and under what reading the dearest photograph costs.
inline constexpr size_t enlargementPixelCap = 2 * pixelCap;

// The pixels of the largest picture, twice over while a GIF's palette
// picture becomes one of full colour (10 + 8 bytes a pixel): the library's
// memory limit, besides the sides and pixels above.
inline constexpr size_t libraryMemoryCap = 160 * 1024 * 1024;

// ---- The record ---------------------------------------------------------------

// What a check of a record may take, all told, so that no wallpaper can
// make a boot stall or run out of memory: the record's text (a drawing's is
// some 20 KiB, 130 entries), its entries, and the bytes read of the files it
// lists (a face of a few megabytes, a page of each object whose file is
// seen otherwise than recorded). A record past any of them does not hold.
inline constexpr size_t recordCap = 1024 * 1024;
inline constexpr size_t recordEntryCap = 4096;
inline constexpr off_t recordReadCap = 64 * 1024 * 1024;

// The wallpaper's first bytes that may hold a record: a record of
// recordCap bytes, in segments of 64 KiB with their headers, after a JFIF
// header of up to 64 KiB.
inline constexpr size_t recordHeadCap = 2 * recordCap + 64 * 1024;

// ---- Memory -------------------------------------------------------------------

// What a 512 MB board can spare at boot, all of the run's resident memory
// counted: its heap and anonymous memory (which the kernel limits to
// dataLimit) and the pages of the shared objects it runs (38 MiB at most,
// measured with the image library, its coders and fonts loaded), with room
// to spare.
inline constexpr size_t runMemoryBound = 256 * 1024 * 1024;
inline constexpr size_t dataLimit = runMemoryBound - 48 * 1024 * 1024;

// ---- Waiting ------------------------------------------------------------------

// findmnt answers from the kernel's mount table in milliseconds, even on a
// slow board busy booting; one that has not answered in 5 s never will, and
// the desktop waits no longer for it.
inline constexpr std::chrono::milliseconds findmntDeadline = std::chrono::seconds(5);
// Its answer is one device path; 64 KiB is far more, and bounds our memory
// against one that prints without end.
inline constexpr size_t findmntOutputCap = 64 * 1024;
// Once findmnt has exited, what it printed is already in the pipe and whole.
// Something it started may keep the pipe open; that is waited for this long,
// then killed, and what findmnt printed is judged as usual, by its exit.
inline constexpr std::chrono::milliseconds findmntGrace = std::chrono::milliseconds(200);

// How long a killed child is given to die. SIGKILL takes effect at once
// unless the child is held in the kernel (an uninterruptible wait on a dead
// device); such a one is left unreaped rather than holding us too.
inline constexpr std::chrono::seconds killedChildWait = std::chrono::seconds(1);

// A report line's write: long enough for a slow serial console, short
// enough that a boot does not notice a reader that has stopped reading.
inline constexpr std::chrono::seconds reportWriteTimeout = std::chrono::seconds(2);

// Another run holds the wallpaper's folder only while it writes one picture.
inline constexpr std::chrono::seconds wallpaperLockTimeout = std::chrono::seconds(10);

// The image library's work: a render takes a few seconds at most on the
// slowest board; the boot service's start timeout of a minute stays well
// beyond this.
inline constexpr std::chrono::seconds libraryWorkLimit = std::chrono::seconds(30);

} // namespace tovik
