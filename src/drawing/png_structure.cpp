#include "drawing/png_structure.hpp"

#include "common/byte_order.hpp"
#include "drawing/tiff_structure.hpp"

namespace tovik {

int pngOrientation(std::string_view bytes)
{
    constexpr std::string_view signature("\x89PNG\r\n\x1A\n", 8);
    if (!bytes.starts_with(signature))
        return 1;
    // Each chunk: its length, its type, its data, its checksum.
    for (size_t at = signature.size(); at + 12 <= bytes.size();) {
        const size_t length = *numberAt(bytes, at, 4, ByteOrder::bigEndian);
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
