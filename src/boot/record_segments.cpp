#include "boot/record_segments.hpp"

#include "common/byte_order.hpp"

#include <algorithm>

namespace tovik {

namespace {

constexpr unsigned char app15 = 0xEF;
constexpr std::string_view signature("tovik-wallpaper-record", 23); // and its zero byte
// A segment's length counts itself (two bytes) and is at most 65535.
constexpr size_t perSegment = 65535 - 2 - signature.size();

// A segment's length, at `at`, which must be there.
size_t lengthAt(std::string_view jpeg, size_t at) { return *numberAt(jpeg, at, 2, ByteOrder::bigEndian); }

// A segment's length, as libjpeg takes it: it counts its own two bytes, and
// one below 2 counts those two alone.
size_t segmentLength(std::string_view jpeg, size_t at) { return std::max<size_t>(2, lengthAt(jpeg, at)); }

// Where the record goes: after the start of the image and the JFIF header
// (APP0) that readers expect right after it.
size_t recordPlace(std::string_view jpeg)
{
    if (jpeg.size() >= 6 && byteAt(jpeg, 2) == 0xFF && byteAt(jpeg, 3) == 0xE0) {
        const size_t end = 4 + segmentLength(jpeg, 4);
        if (end <= jpeg.size())
            return end;
    }
    return 2;
}

} // namespace

std::string withRecord(std::string_view jpeg, std::string_view record)
{
    if (record.empty() || jpeg.size() < 2)
        return std::string(jpeg);
    const size_t place = recordPlace(jpeg);
    std::string result(jpeg.substr(0, place));
    for (size_t at = 0; at < record.size(); at += perSegment) {
        const std::string_view piece = record.substr(at, perSegment);
        const size_t length = 2 + signature.size() + piece.size();
        result += {'\xFF', static_cast<char>(app15)};
        appendNumber(result, 2, length, ByteOrder::bigEndian);
        result += signature;
        result += piece;
    }
    result += jpeg.substr(place);
    return result;
}

std::optional<std::string> recordIn(std::string_view jpeg)
{
    if (jpeg.size() < 4 || byteAt(jpeg, 0) != 0xFF || byteAt(jpeg, 1) != 0xD8)
        return std::nullopt;
    // Only the segments where withRecord() puts them.
    std::optional<std::string> record;
    for (size_t at = recordPlace(jpeg);
         at + 4 <= jpeg.size() && byteAt(jpeg, at) == 0xFF && byteAt(jpeg, at + 1) == app15;) {
        const size_t length = lengthAt(jpeg, at + 2);
        if (length < 2 + signature.size() || at + 2 + length > jpeg.size() ||
            jpeg.substr(at + 4, signature.size()) != signature)
            break;
        const std::string_view piece = jpeg.substr(at + 4 + signature.size(), length - 2 - signature.size());
        if (record)
            *record += piece;
        else
            record.emplace(piece);
        at += 2 + length;
    }
    return record;
}

size_t recordExtent(std::string_view head)
{
    if (head.size() < 6)
        return 6;
    if (byteAt(head, 0) != 0xFF || byteAt(head, 1) != 0xD8)
        return head.size();
    size_t at = 2;
    // recordPlace() passes over a JFIF header only when it ends within the
    // file: past the head, more of the file may hold its end.
    if (byteAt(head, 2) == 0xFF && byteAt(head, 3) == 0xE0) {
        at = 4 + segmentLength(head, 4);
        if (at > head.size())
            return at + 4;
    }
    // As recordIn() walks; each segment whole, and the marker after the last.
    for (;;) {
        if (at + 4 > head.size())
            return at + 4;
        if (byteAt(head, at) != 0xFF || byteAt(head, at + 1) != app15)
            return head.size();
        const size_t length = lengthAt(head, at + 2);
        if (length < 2 + signature.size())
            return head.size();
        if (at + 2 + length > head.size())
            return at + 2 + length;
        if (head.substr(at + 4, signature.size()) != signature)
            return head.size();
        at += 2 + length;
    }
}

void keepRecordHead(std::string& head, std::string_view piece, size_t cap)
{
    for (size_t wanted; !piece.empty() && (wanted = std::min(cap, recordExtent(head))) > head.size();) {
        const size_t take = std::min(piece.size(), wanted - head.size());
        head += piece.substr(0, take);
        piece.remove_prefix(take);
    }
}

} // namespace tovik
