// A second reading of the boot-medium rules, written from the rules as the
// program states them (src/common/byte_text.hpp, src/boot/mmc_report.hpp) and never from
// its code. It goes another way at every step: the input is decoded into
// characters first and every rule is read over those; a number is judged as
// a string of digits against the range written out, and megahertz are its
// digits less the last six; the MMC report is read from its last line up;
// the medium is taken apart as a device name. The fuzz targets and their
// regression test hold the program to it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovik::reference {

// One character of a byte text: a code point of well-formed UTF-8, or a
// single byte that starts none and stands for itself.
struct Character {
    size_t begin; // its bytes, [begin, end)
    size_t end;
    char32_t codePoint;
    bool wellFormed;
};

inline std::vector<Character> characters(std::string_view text)
{
    // Per encoded length: the fewest value bits a sequence of that length
    // must carry, else it is overlong.
    constexpr char32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
    std::vector<Character> result;
    size_t at = 0;
    while (at < text.size()) {
        const unsigned lead = static_cast<unsigned char>(text[at]);
        size_t length = 0;
        char32_t value = 0;
        if (lead < 0x80)
            length = 1, value = lead;
        else if ((lead & 0xE0) == 0xC0)
            length = 2, value = lead & 0x1F;
        else if ((lead & 0xF0) == 0xE0)
            length = 3, value = lead & 0x0F;
        else if ((lead & 0xF8) == 0xF0)
            length = 4, value = lead & 0x07;
        bool wellFormed = length > 0 && at + length <= text.size();
        for (size_t i = 1; wellFormed && i < length; ++i) {
            const unsigned next = static_cast<unsigned char>(text[at + i]);
            wellFormed = (next & 0xC0) == 0x80;
            value = (value << 6) | (next & 0x3F);
        }
        wellFormed = wellFormed && value >= lowest[length] && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
        if (!wellFormed)
            length = 1;
        result.push_back({at, at + length, wellFormed ? value : 0, wellFormed});
        at += length;
    }
    return result;
}

// Unicode's White_Space property.
inline bool isWhiteSpace(const Character& c)
{
    struct Range {
        char32_t first, last;
    };
    constexpr Range whiteSpace[] = {
        {0x09, 0x0D},     {0x20, 0x20},     {0x85, 0x85},     {0xA0, 0xA0},     {0x1680, 0x1680},
        {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
    };
    return c.wellFormed && std::any_of(std::begin(whiteSpace), std::end(whiteSpace), [&](const Range& r) {
               return c.codePoint >= r.first && c.codePoint <= r.last;
           });
}

// The bytes of characters [first, last) of `text`.
inline std::string_view bytesOf(std::string_view text, const std::vector<Character>& chars, size_t first, size_t last)
{
    if (first >= last)
        return text.substr(text.size(), 0);
    return text.substr(chars[first].begin, chars[last - 1].end - chars[first].begin);
}

inline std::string_view trim(std::string_view text)
{
    const std::vector<Character> chars = characters(text);
    auto kept = [](const Character& c) { return !isWhiteSpace(c); };
    auto first = std::find_if(chars.begin(), chars.end(), kept);
    auto last = std::find_if(chars.rbegin(), chars.rend(), kept).base();
    return bytesOf(text, chars, first - chars.begin(), std::max(first, last) - chars.begin());
}

inline std::vector<std::string_view> fields(std::string_view text)
{
    const std::vector<Character> chars = characters(text);
    std::vector<std::string_view> result;
    for (auto from = chars.begin(); from != chars.end();) {
        from = std::find_if_not(from, chars.end(), isWhiteSpace);
        auto to = std::find_if(from, chars.end(), isWhiteSpace);
        if (from != to)
            result.push_back(bytesOf(text, chars, from - chars.begin(), to - chars.begin()));
        from = to;
    }
    return result;
}

// An optional sign and one or more ASCII digits, as a sign and its digits
// without leading zeros ("" for zero), when it lies within the signed
// 64-bit range.
struct Decimal {
    bool negative;
    std::string_view digits;
};

inline std::optional<Decimal> decimal(std::string_view text)
{
    const bool negative = text.starts_with('-');
    if (negative || text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::string_view digits = text.substr(std::min(text.find_first_not_of('0'), text.size()));
    // The largest magnitude of each sign: 2^63 below zero, 2^63 - 1 above.
    const std::string_view largest = negative ? "9223372036854775808" : "9223372036854775807";
    if (digits.size() > largest.size() || (digits.size() == largest.size() && digits > largest))
        return std::nullopt;
    return Decimal{negative, digits};
}

inline std::string clock(std::string_view line)
{
    const std::vector<std::string_view> parts = fields(line);
    if (parts.size() < 2)
        return {};
    const std::optional<Decimal> hertz = decimal(parts[1]);
    if (!hertz)
        return {};
    // Whole megahertz, toward zero: the digits less the last six.
    if (hertz->digits.size() <= 6)
        return "0 MHz";
    return (hertz->negative ? "-" : "") + std::string(hertz->digits.substr(0, hertz->digits.size() - 6)) + " MHz";
}

inline std::string timingSpec(std::string_view line)
{
    // What lies between the first "(" and the last ")", trimmed, less one
    // leading "mmc " and then one leading "sd ", trimmed again.
    const std::vector<Character> chars = characters(line);
    auto is = [](char32_t c) { return [c](const Character& x) { return x.wellFormed && x.codePoint == c; }; };
    auto open = std::find_if(chars.begin(), chars.end(), is('('));
    auto close = std::find_if(chars.rbegin(), chars.rend(), is(')')).base();
    if (open == chars.end() || close == chars.begin() || close - 1 < open)
        return {};
    std::string name(trim(bytesOf(line, chars, open - chars.begin() + 1, close - chars.begin() - 1)));
    for (std::string_view prefix : {"mmc ", "sd "})
        if (name.compare(0, prefix.size(), prefix) == 0)
            name.erase(0, prefix.size());
    return std::string(trim(name));
}

struct IOS {
    std::string timingSpec;
    std::string clockMHz;
};

inline IOS ios(std::string_view report)
{
    std::vector<std::string_view> lines;
    for (size_t start = 0;;) {
        const size_t end = report.find('\n', start);
        lines.push_back(report.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    // The last line of each kind decides, whatever it yields.
    IOS result;
    bool timingFound = false, clockFound = false;
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        const std::string_view trimmed = trim(*line);
        if (!timingFound && trimmed.starts_with("timing spec:")) {
            result.timingSpec = timingSpec(trimmed);
            timingFound = true;
        } else if (!clockFound && trimmed.starts_with("clock:")) {
            result.clockMHz = clock(trimmed);
            clockFound = true;
        }
    }
    return result;
}

// The boot medium: the first partition of MMC block device N (0 the SD
// card, 1 the eMMC) is served by MMC host N.
struct Medium {
    std::string host; // "" for no known medium
    std::string label;
};

inline Medium medium(std::string_view findmntOutput)
{
    const std::string_view source = trim(findmntOutput);
    const std::string_view before = "/dev/mmcblk", after = "p1";
    if (source.size() != before.size() + 1 + after.size() || !source.starts_with(before) || !source.ends_with(after))
        return {};
    switch (source[before.size()]) {
    case '0': return {"mmc0", "ОС загружена с SD-карты"};
    case '1': return {"mmc1", "ОС загружена с eMMC"};
    default: return {};
    }
}

} // namespace tovik::reference
