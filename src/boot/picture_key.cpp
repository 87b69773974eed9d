#include "boot/picture_key.hpp"

#include <cstdio>
#include <string_view>

namespace tovik {

namespace {

// Each field with its length in front, so that no two different sets of
// fields make the same bytes.
void addField(std::string& key, std::string_view field)
{
    key += std::to_string(field.size());
    key += ':';
    key += field;
    key += '\n';
}

// Exact for the values drawn (16, 1470, 200.5 alike).
std::string number(double value)
{
    char text[32];
    int length = std::snprintf(text, sizeof text, "%.17g", value);
    return std::string(text, static_cast<size_t>(length));
}

} // namespace

Hash128 pictureKey(const Picture& picture, const Rendering& rendering)
{
    const auto& [photograph, record] = rendering;
    // Mostly the record: one allocation rather than a copy at each doubling.
    std::string key;
    key.reserve(record.size() + 4096);
    addField(key, "tovik-wallpaper-picture-4");
    // Taken apart whole: a field added to the picture does not compile here
    // until the key takes it too.
    const auto& [font, fontSize, antialias, x, lines] = picture;
    addField(key, font);
    addField(key, number(fontSize));
    addField(key, antialias ? "antialias" : "aliased");
    addField(key, number(x));
    for (const PictureLine& line : lines) {
        const auto& [text, y, color] = line;
        addField(key, text);
        addField(key, number(y));
        addField(key, color);
    }
    addField(key, photograph.hex());
    addField(key, record);
    addField(key, TOVIK_VERSION);
    return hashBytes(key);
}

} // namespace tovik
