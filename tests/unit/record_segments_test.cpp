// The record kept in the wallpaper's own segments, found from the file's
// start alone: a boot reads the wallpaper in pieces and keeps only as many
// of its first bytes as recordExtent() asks for.
#include "boot/record_segments.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

using tovik::keepRecordHead;
using tovik::recordExtent;
using tovik::recordIn;
using tovik::withRecord;

namespace {

// A JPEG's start with a JFIF header, a quantisation table and the end.
const std::string jfif("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
const std::string rest = "\xFF\xDB\x00\x04\x01\x02\xFF\xD9";

// The head a boot keeps, reading `file` `piece` bytes at a time: each piece
// whole while more is wanted, or (`exactly`) no byte more than is wanted.
std::string headRead(const std::string& file, size_t piece, bool exactly)
{
    std::string head;
    for (size_t at = 0; at < file.size(); at += piece) {
        const std::string_view rest = std::string_view(file).substr(at, piece);
        if (exactly)
            keepRecordHead(head, rest, SIZE_MAX);
        else if (recordExtent(head) > head.size())
            head += rest;
    }
    return head;
}

struct Case {
    const char* name;
    std::string file;
    std::optional<std::string> record;
};

class RecordReadInPieces : public testing::TestWithParam<Case> {};

TEST_P(RecordReadInPieces, IsTheWholeFilesRecord)
{
    const Case& c = GetParam();
    ASSERT_EQ(recordIn(c.file), c.record);
    for (bool exactly : {false, true})
        for (size_t piece : {1, 2, 3, 5, 6, 7, 64, 4096, 65536, 100000})
            EXPECT_EQ(recordIn(headRead(c.file, piece, exactly)), c.record)
                << "pieces of " << piece << (exactly ? ", no byte more than wanted" : "");
}

// Each piece of a record spans a segment of at most 65,535 bytes.
const std::string large = [] {
    std::string text;
    for (int i = 0; text.size() < 150'000; ++i)
        text += "/usr/lib/object-" + std::to_string(i) + ".so " + std::string(i % 7, '\0') + "\n";
    return text;
}();

INSTANTIATE_TEST_SUITE_P(Files, RecordReadInPieces,
                         testing::Values(Case{"Small", withRecord(jfif + rest, "self 1\n"), "self 1\n"},
                                         Case{"ThreeSegments", withRecord(jfif + rest, large), large},
                                         Case{"WithoutJfif", withRecord("\xFF\xD8" + rest, std::string("a\0b", 3)),
                                              std::string("a\0b", 3)},
                                         Case{"WithoutRecord", jfif + rest, std::nullopt},
                                         // A JFIF header longer than the file: the record then
                                         // follows the start of the image.
                                         Case{"JfifPastTheEnd", withRecord("\xFF\xD8\xFF\xE0\x7F\x00", "r"), "r"},
                                         // The last segment cut short: the record ends before it.
                                         Case{"CutShort", withRecord(jfif + rest, large).substr(0, 20 + 65537 + 1000),
                                              large.substr(0, 65535 - 2 - 23)},
                                         Case{"NotAJpeg", "GIF89a" + withRecord(jfif + rest, "r"), std::nullopt},
                                         Case{"Empty", "", std::nullopt}),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

} // namespace
