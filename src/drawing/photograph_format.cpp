#include "drawing/photograph_format.hpp"

#include "drawing/magick_api.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace tovik {

namespace {

constexpr std::string_view drawn = "the photograph must be a JPEG, PNG, GIF, WebP, BMP or TIFF image";

// The library's names of what the program draws, and its own name for each.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> drawable = {{
    {"JPEG", "JPEG"},
    {"PNG", "PNG"},
    {"GIF", "GIF"},
    {"WEBP", "WEBP"},
    {"BMP", "BMP"},
    {"TIFF", "TIFF"},
    {"TIFF64", "TIFF"},
}};

std::string magicName(std::string_view bytes)
{
    magick::Exception exception = magick::newException();
    // As much as the library itself looks at.
    const size_t leading = std::min<size_t>(bytes.size(), 2 * MaxTextExtent);
    if (leading == 0)
        return {};
    const MagicInfo* magic =
        GetMagicInfo(reinterpret_cast<const unsigned char*>(bytes.data()), leading, exception.get());
    const char* name = magic ? GetMagicName(magic) : nullptr;
    return name ? name : "";
}

// SVG is text: an element <svg, maybe after a byte order mark, white space,
// an XML declaration, comments or a document type.
bool isSvg(std::string_view bytes)
{
    if (bytes.starts_with("\xEF\xBB\xBF"))
        bytes.remove_prefix(3);
    const size_t start = bytes.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos || bytes[start] != '<')
        return false;
    return bytes.substr(0, 4096).find("<svg") != std::string_view::npos;
}

// What board makers might put in the photograph's place, by its bytes.
std::string_view namedKind(std::string_view bytes)
{
    if (bytes.starts_with("%PDF-"))
        return "a PDF document";
    if (bytes.starts_with("%!") || bytes.starts_with("\xC5\xD0\xD3\xC6"))
        return "a PostScript document";
    if (bytes.size() >= 12 && bytes.substr(4, 4) == "ftyp") {
        const std::string_view brand = bytes.substr(8, 4);
        if (brand == "heic" || brand == "heix" || brand == "hevc" || brand == "hevx" || brand == "mif1" ||
            brand == "msf1")
            return "a HEIC photograph";
        if (brand == "avif" || brand == "avis")
            return "an AVIF photograph";
    }
    if (bytes.starts_with("\xFF\x0A") || bytes.starts_with(std::string_view("\0\0\0\x0CJXL \r\n\x87\n", 12)))
        return "a JPEG XL photograph";
    if (bytes.starts_with("8BPS"))
        return "a Photoshop document";
    if (bytes.starts_with("gimp xcf"))
        return "a GIMP drawing";
    if (isSvg(bytes))
        return "an SVG drawing";
    return {};
}

} // namespace

ErrorOr<std::string> photographFormat(std::string_view bytes, const std::string& path)
{
    const std::string magic = magicName(bytes);
    for (const auto& [name, format] : drawable)
        if (magic == name)
            return std::string(format);
    std::string what(namedKind(bytes));
    if (what.empty())
        what = magic.empty() ? "not an image" : "a " + magic + " image";
    return std::unexpected(Error::make("read " + path + ": " + what + ": " + std::string(drawn)));
}

} // namespace tovik
