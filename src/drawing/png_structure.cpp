#include "drawing/png_structure.hpp"

#include "drawing/tiff_structure.hpp"

#include <cstdint>

namespace tovik {

namespace {

uint32_t bigEndian32(std::string_view bytes, size_t at)
{
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

} // namespace

int pngOrientation(std::string_view bytes)
{
    constexpr std::string_view signature("\x89PNG\r\n\x1A\n", 8);
    if (!bytes.starts_with(signature))
        return 1;
    // Each chunk: its length, its type, its data, its checksum.
    for (size_t at = signature.size(); at + 12 <= bytes.size();) {
        const size_t length = bigEndian32(bytes, at);
        const std::string_view type = bytes.substr(at + 4, 4);
        if (length > bytes.size() - at - 12 || type == "IEND")
            break;
        if (type == "eXIf") {
            std::string_view exif = bytes.substr(at + 8, length);
            // Some writers keep the JPEG segment's "Exif" header too.
            if (exif.starts_with(std::string_view("Exif\0\0", 6)))
                exif.remove_prefix(6);
            const std::optional<TiffStructure> tiff = tiffStructure(exif);
            return tiff ? tiff->orientation : 1;
        }
        at += 12 + length;
    }
    return 1;
}

} // namespace tovik
