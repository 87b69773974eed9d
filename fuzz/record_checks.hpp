// The dependency record as the wallpaper carries it (src/boot/record_segments.hpp)
// and as its text is read (src/common/dependency_record.hpp): the head a boot keeps
// of the wallpaper, whatever the pieces it reads, holds the record the whole
// file holds; a record written into a JPEG is found again whole; and the
// parser reads only what the writer writes, field for field.
#pragma once

#include "boot/record_segments.hpp"
#include "common/dependency_record.hpp"
#include "common/limits.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovik::fuzz::record {

// The head keepRecordHead() keeps of `file` read `piece` bytes at a time.
inline std::string headRead(std::string_view file, size_t piece, size_t cap)
{
    std::string head;
    for (size_t at = 0; at < file.size(); at += piece)
        keepRecordHead(head, file.substr(at, piece), cap);
    return head;
}

inline std::string checkSegments(std::string_view input)
{
    const std::optional<std::string> whole = recordIn(input);
    const std::string head = headRead(input, SIZE_MAX, SIZE_MAX);
    if (recordIn(head) != whole)
        return "recordIn: the head kept holds another record than the whole file";
    const size_t piece = 1 + (input.empty() ? 0 : static_cast<unsigned char>(input.back()));
    if (headRead(input, piece, SIZE_MAX) != head)
        return "keepRecordHead: pieces of " + std::to_string(piece) + " bytes keep another head";
    const size_t cap = input.size() / 2;
    if (headRead(input, piece, cap) != head.substr(0, std::min(cap, head.size())))
        return "keepRecordHead: a cap of " + std::to_string(cap) + " keeps other than the head's start";

    // A record of any bytes, of one segment or of several.
    std::string record;
    const size_t copies = input.empty() ? 0 : 1 + static_cast<unsigned char>(input.front()) % 48;
    for (size_t i = 0; i < copies; ++i)
        record += input;
    // The start of a JPEG, with its JFIF header, and the end of its image.
    constexpr std::string_view jfif("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xFF\xD9", 22);
    for (std::string_view jpeg : {jfif, input}) {
        if (!jpeg.starts_with("\xFF\xD8") || recordIn(jpeg))
            continue;
        const std::optional<std::string> found = recordIn(withRecord(jpeg, record));
        if (found != (record.empty() ? std::nullopt : std::optional(record)))
            return "withRecord: recordIn does not give back the record written";
    }
    return {};
}

inline std::string lineOf(const RecordEntry& entry)
{
    const std::string_view* f = entry.fields.data();
    switch (entry.count) {
    case 1: return recordLine(f[0], {});
    case 2: return recordLine(f[0], {f[1]});
    case 3: return recordLine(f[0], {f[1], f[2]});
    case 4: return recordLine(f[0], {f[1], f[2], f[3]});
    default: return {};
    }
}

inline std::string checkParser(std::string_view input)
{
    if (const std::optional<std::vector<RecordEntry>> entries = readRecord(input)) {
        if (input.size() > recordCap || entries->size() > recordEntryCap)
            return "readRecord: read a record past its caps";
        std::string written(recordFormat);
        for (const RecordEntry& entry : *entries)
            written += lineOf(entry);
        if (written != input)
            return "readRecord: its entries written again are another text";
    }

    // Entries of any bytes cut from the input (each field as long as its
    // first byte says, up to four fields an entry) read back as written; an
    // entry takes a byte at least, so that they stay within the entry cap.
    const std::string_view bytes = input.substr(0, recordEntryCap);
    std::vector<RecordEntry> written;
    std::string record(recordFormat);
    for (size_t at = 0; at < bytes.size();) {
        RecordEntry& entry = written.emplace_back();
        entry.count = 1 + static_cast<unsigned char>(bytes[at]) % 4;
        for (size_t i = 0; i < entry.count; ++i) {
            const size_t length = at < bytes.size() ? static_cast<unsigned char>(bytes[at]) % 32 : 0;
            entry.fields[i] = bytes.substr(std::min(at, bytes.size()), length);
            at += std::max<size_t>(1, entry.fields[i].size());
        }
        record += lineOf(entry);
    }
    const std::optional<std::vector<RecordEntry>> read = readRecord(record);
    if (!read || read->size() != written.size())
        return "readRecord: does not read back the entries recordLine wrote";
    for (size_t i = 0; i < written.size(); ++i)
        if ((*read)[i].count != written[i].count || (*read)[i].fields != written[i].fields)
            return "readRecord: entry " + std::to_string(i) + " read back otherwise than written";
    return {};
}

} // namespace tovik::fuzz::record
