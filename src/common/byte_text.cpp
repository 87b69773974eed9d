/*
 * Trims, splits, parses and path-cleans byte strings without decoding them. Trimming and field
 * splitting share one table of white-space encodings, and the views they return point into the
 * caller's bytes, which must outlive them. Path joining glues the elements with slashes and leaves
 * ".." and doubled slashes to the cleaning, which looks at the text alone and not at the disk.
 */
#include "common/byte_text.hpp"

#include <array>
#include <limits>

namespace tovik {

namespace {

// The white-space code points as UTF-8. A space encoding can only start at a
// character boundary (lead bytes never occur inside a valid sequence), so
// matching these byte strings at any position agrees with decoding first.
constexpr std::array<std::string_view, 25> spaceEncodings = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

// Length of the white-space character that `text` starts with, or 0.
size_t leadingSpace(std::string_view text)
{
    for (std::string_view space : spaceEncodings)
        if (text.starts_with(space))
            return space.size();
    return 0;
}

size_t trailingSpace(std::string_view text)
{
    for (std::string_view space : spaceEncodings)
        if (text.ends_with(space))
            return space.size();
    return 0;
}

} // namespace

std::string_view trimSpace(std::string_view text)
{
    // Takes off one whole encoded character a pass; an empty text matches no encoding, so the loop
    // ends.
    while (size_t n = leadingSpace(text))
        text.remove_prefix(n);
    while (size_t n = trailingSpace(text))
        text.remove_suffix(n);
    return text;
}

std::vector<std::string_view> splitFields(std::string_view text)
{
    std::vector<std::string_view> fields;
    size_t start = 0, i = 0;
    bool inField = false;
    while (i < text.size()) {
        size_t n = leadingSpace(text.substr(i));
        if (n == 0) {
            if (!inField)
                start = i;
            inField = true;
            // One byte at a time is enough: the later bytes of a multi-byte character cannot start
            // an encoding.
            ++i;
            continue;
        }
        if (inField)
            fields.push_back(text.substr(start, i - start));
        inField = false;
        i += n;
    }
    if (inField)
        fields.push_back(text.substr(start));
    return fields;
}

std::vector<std::string_view> splitAll(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    for (;;) {
        size_t at = text.find(separator);
        if (at == std::string_view::npos)
            break;
        pieces.push_back(text.substr(0, at));
        text.remove_prefix(at + 1);
    }
    pieces.push_back(text);
    return pieces;
}

std::optional<int64_t> parseInt64(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    // Accumulate as a negative number: its range is one larger, so INT64_MIN parses.
    int64_t value = 0;
    constexpr int64_t min = std::numeric_limits<int64_t>::min();
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        int digit = c - '0';
        // Division rounds toward zero, which makes this the exact bound. At -922337203685477580 a
        // digit of 8 still passes and gives INT64_MIN, while 9 moves the bound to
        // -922337203685477579 and is refused before the multiplication can overflow.
        if (value < (min + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // 9223372036854775808 without a minus ends up here, and INT64_MIN has no positive
        // counterpart to negate to.
        if (value == min)
            return std::nullopt;
        value = -value;
    }
    return value;
}

std::string cleanPath(std::string_view path)
{
    if (path.empty())
        return ".";
    bool rooted = path[0] == '/';
    std::vector<std::string_view> kept;
    for (std::string_view element : splitAll(path, '/')) {
        if (element.empty() || element == ".")
            continue;
        if (element == "..") {
            // A ".." takes back the last real name. With none left, a relative path keeps it and a
            // rooted one drops it: "a/../../b" becomes "../b", "/../b" becomes "/b".
            if (!kept.empty() && kept.back() != "..")
                kept.pop_back();
            else if (!rooted)
                kept.push_back(element);
            continue;
        }
        kept.push_back(element);
    }
    std::string cleaned = rooted ? "/" : "";
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i > 0)
            cleaned += '/';
        cleaned += kept[i];
    }
    // A relative path that cancels out, such as "a/..", is the current folder.
    return cleaned.empty() ? "." : cleaned;
}

std::string joinPath(std::initializer_list<std::string_view> elements)
{
    std::string joined;
    for (std::string_view element : elements) {
        if (element.empty())
            continue;
        if (!joined.empty())
            joined += '/';
        joined += element;
    }
    // No elements, or only empty ones, give an empty text; cleaning would make it ".".
    return joined.empty() ? "" : cleanPath(joined);
}

} // namespace tovik
