// The TIFF reader (src/drawing/tiff_structure.hpp) held to libtiff: wherever libtiff
// reads the first page and decodes it, the page the reader keeps decodes to
// the same pixels, is the only directory left, and carries none of the
// metadata tags it drops.
#pragma once

#include "drawing/tiff_structure.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tiffio.h>

namespace tovik::fuzz::tiff {

// Decoding stays quick while fuzzing below these; the reader still runs on
// every input.
inline constexpr size_t pixelCap = 1 << 20;
inline constexpr tmsize_t allocationCap = 64 * 1024 * 1024;

// XMP, IPTC, Photoshop's resources, Zeiss's LSM information, Photoshop's
// layers.
inline constexpr uint32_t droppedTags[] = {700, 33723, 34377, 34118, 37724};

// libtiff reading from memory.
struct Memory {
    std::string_view bytes;
    uint64_t at = 0;
};

inline tmsize_t readMemory(thandle_t handle, void* into, tmsize_t size)
{
    Memory& file = *static_cast<Memory*>(handle);
    if (size <= 0 || file.at >= file.bytes.size())
        return 0;
    const size_t count = std::min<uint64_t>(static_cast<uint64_t>(size), file.bytes.size() - file.at);
    std::memcpy(into, file.bytes.data() + file.at, count);
    file.at += count;
    return static_cast<tmsize_t>(count);
}

inline tmsize_t writeNothing(thandle_t, void*, tmsize_t) { return -1; }

inline toff_t seekMemory(thandle_t handle, toff_t offset, int whence)
{
    Memory& file = *static_cast<Memory*>(handle);
    if (whence == SEEK_CUR)
        offset += file.at;
    else if (whence == SEEK_END)
        offset += file.bytes.size();
    file.at = offset;
    return offset;
}

inline int closeNothing(thandle_t) { return 0; }
inline toff_t memorySize(thandle_t handle) { return static_cast<Memory*>(handle)->bytes.size(); }
inline int mapNothing(thandle_t, void**, toff_t*) { return 0; }
inline void unmapNothing(thandle_t, void*, toff_t) {}
// The decoder's complaints are its own to judge, as the library leaves them
// to it: a picture it gives back counts.
inline int keepQuiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct Close {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

struct FirstPage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> rgba;
    std::vector<uint32_t> customTags; // the tags of the page libtiff knows no field of its own for
    bool moreDirectories = false;
};

// The first page as libtiff decodes it (TIFFReadRGBAImageOriented, upright);
// nothing where it cannot, or the page is past the caps.
inline std::optional<FirstPage> firstPage(std::string_view bytes)
{
    Memory file{bytes};
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), allocationCap);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keepQuiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), keepQuiet, nullptr);
    std::unique_ptr<TIFF, Close> tiff(TIFFClientOpenExt("fuzz input", "rm", &file, readMemory, writeNothing, seekMemory,
                                                        closeNothing, memorySize, mapNothing, unmapNothing,
                                                        options.get()));
    if (!tiff)
        return std::nullopt;
    FirstPage page;
    if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &page.width) ||
        !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &page.height) ||
        static_cast<size_t>(page.width) * page.height > pixelCap)
        return std::nullopt;
    page.rgba.resize(static_cast<size_t>(page.width) * page.height);
    if (!TIFFReadRGBAImageOriented(tiff.get(), page.width, page.height, page.rgba.data(), ORIENTATION_TOPLEFT, 1))
        return std::nullopt;
    for (int i = 0; i < TIFFGetTagListCount(tiff.get()); ++i)
        page.customTags.push_back(TIFFGetTagListEntry(tiff.get(), i));
    page.moreDirectories = TIFFReadDirectory(tiff.get()) != 0;
    return page;
}

inline std::string checkTrim(std::string_view input)
{
    std::string trimmed(input);
    // Refused where the page is read from its own directory: then nothing
    // may have changed, and the library never sees it.
    if (!keepFirstTiffPage(trimmed))
        return trimmed == input ? std::string() : "keepFirstTiffPage: changed the bytes it refused";
    const std::optional<FirstPage> original = firstPage(input);
    if (!original)
        return {};
    const std::optional<FirstPage> cut = firstPage(trimmed);
    if (!cut)
        return "keepFirstTiffPage: the first page kept does not decode";
    if (cut->width != original->width || cut->height != original->height || cut->rgba != original->rgba)
        return "keepFirstTiffPage: the first page kept decodes to other pixels";
    if (cut->moreDirectories)
        return "keepFirstTiffPage: a directory is left after the first";
    for (uint32_t tag : cut->customTags)
        if (std::find(std::begin(droppedTags), std::end(droppedTags), tag) != std::end(droppedTags))
            return "keepFirstTiffPage: tag " + std::to_string(tag) + " kept";
    return {};
}

} // namespace tovik::fuzz::tiff
