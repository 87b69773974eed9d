// Second, independent readings of the boot-medium rules, written from the
// rules and not from the program's code: a real UTF-8 decoder instead of
// matching encodings, explicit loops instead of the program's helpers. The
// fuzz targets and their regression test hold the program to these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovik::reference {

struct CodePoint {
    size_t offset;
    size_t length;
    bool space;
};

inline bool isSpaceCodePoint(char32_t c)
{
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ' || c == 0x85 || c == 0xA0 ||
        c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
        c == 0x3000;
}

// One character at `at`: a valid UTF-8 sequence, or a single byte standing
// for the replacement character (never white space).
inline CodePoint decodeAt(std::string_view text, size_t at)
{
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    if (lead < 0x80)
        return {at, 1, isSpaceCodePoint(lead)};
    size_t length;
    char32_t value;
    unsigned char low = 0x80, high = 0xBF; // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, value = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else
        return {at, 1, false};
    if (at + length > text.size())
        return {at, 1, false};
    for (size_t i = 1; i < length; ++i) {
        unsigned char next = byte(at + i);
        if (i == 1 ? (next < low || next > high) : (next < 0x80 || next > 0xBF))
            return {at, 1, false};
        value = (value << 6) | (next & 0x3F);
    }
    return {at, length, isSpaceCodePoint(value)};
}

inline std::vector<CodePoint> decode(std::string_view text)
{
    std::vector<CodePoint> characters;
    for (size_t at = 0; at < text.size();) {
        characters.push_back(decodeAt(text, at));
        at += characters.back().length;
    }
    return characters;
}

inline std::string_view trim(std::string_view text)
{
    std::vector<CodePoint> characters = decode(text);
    size_t first = 0, last = characters.size();
    while (first < last && characters[first].space)
        ++first;
    while (last > first && characters[last - 1].space)
        --last;
    if (first == last)
        return text.substr(text.size(), 0);
    size_t begin = characters[first].offset;
    size_t end = characters[last - 1].offset + characters[last - 1].length;
    return text.substr(begin, end - begin);
}

inline std::vector<std::string_view> fields(std::string_view text)
{
    std::vector<std::string_view> result;
    size_t start = std::string_view::npos;
    for (const CodePoint& c : decode(text)) {
        if (c.space) {
            if (start != std::string_view::npos)
                result.push_back(text.substr(start, c.offset - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos)
            start = c.offset;
    }
    if (start != std::string_view::npos)
        result.push_back(text.substr(start));
    return result;
}

// __extension__ keeps -Wpedantic quiet about the GNU type.
__extension__ using Wide = __int128;

inline std::optional<int64_t> signedDecimal(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    // Wider than the result, so the range check is a plain comparison.
    Wide magnitude = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > (static_cast<Wide>(1) << 63))
            return std::nullopt;
    }
    Wide value = negative ? -magnitude : magnitude;
    if (value > INT64_MAX || value < INT64_MIN)
        return std::nullopt;
    return static_cast<int64_t>(value);
}

inline std::string clock(std::string_view line)
{
    std::vector<std::string_view> parts = fields(line);
    if (parts.size() < 2)
        return {};
    std::optional<int64_t> hertz = signedDecimal(parts[1]);
    if (!hertz)
        return {};
    int64_t mhz = *hertz / 1000000; // C++ division truncates toward zero
    return std::to_string(mhz) + " MHz";
}

inline std::string timingSpec(std::string_view line)
{
    size_t open = line.find('(');
    size_t close = line.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || open > close)
        return {};
    std::string_view name = trim(line.substr(open + 1, close - open - 1));
    if (name.substr(0, 4) == "mmc ")
        name = name.substr(4);
    if (name.substr(0, 3) == "sd ")
        name = name.substr(3);
    return std::string(trim(name));
}

struct IOS {
    std::string timingSpec;
    std::string clockMHz;
};

inline IOS ios(std::string_view report)
{
    IOS result;
    size_t start = 0;
    for (;;) {
        size_t end = report.find('\n', start);
        std::string_view line = trim(report.substr(start, end == std::string_view::npos ? end : end - start));
        if (line.substr(0, 12) == "timing spec:")
            result.timingSpec = timingSpec(line);
        else if (line.substr(0, 6) == "clock:")
            result.clockMHz = clock(line);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return result;
}

// The MMC host of the medium that findmnt's output names, or "" for none.
inline std::string_view mediumHost(std::string_view findmntOutput)
{
    std::string_view source = trim(findmntOutput);
    if (source == "/dev/mmcblk1p1")
        return "mmc1";
    if (source == "/dev/mmcblk0p1")
        return "mmc0";
    return "";
}

} // namespace tovik::reference
