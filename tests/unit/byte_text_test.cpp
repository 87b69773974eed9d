// Byte texts as the parsers and paths use them: Unicode white space
// trimmed and split at, pieces at a separator, signed 64-bit decimals, and
// paths joined and cleaned lexically.
#include "common/byte_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// UTF-8 encoding of one code point, so the white-space set below is written as
// code points and not as the byte strings the code matches.
std::string utf8(char32_t c)
{
    std::string s;
    // The length follows from the value: one byte below 0x80, two below 0x800, three below
    // 0x10000, else four. Surrogates and values above 0x10FFFF are not refused, so a caller must
    // pass real code points.
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        // U+00A0 gives 0xC0 | 2 = C2, then 0x80 | 0x20 = A0.
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // U+3000 gives 0xE0 | 3 = E3, and its lower twelve bits are zero, which makes the other
        // two bytes 80 80.
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        // Reached here by U+10000 alone, which becomes F0 90 80 80.
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

std::vector<char32_t> whiteSpace()
{
    // These 14 and the 11 added by the loop are the 25 code points to which Unicode gives the
    // White_Space property.
    std::vector<char32_t> set = {U'\t',  U'\n',  U'\v',  U'\f',  U'\r',  U' ',   0x0085,
                                 0x00A0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    // Ends at U+200A on purpose: U+200B, the zero width space, does not have the property and
    // stands in notWhiteSpace.
    for (char32_t c = 0x2000; c <= 0x200A; ++c)
        set.push_back(c);
    return set;
}

// Code points next to or resembling white space that are not white space.
const char32_t notWhiteSpace[] = {
    0x0000, 0x0008, 0x000E, 0x001C, 0x001F, 0x0080, 0x0084, 0x0086, 0x009F, 0x00A1, 0x180E, 0x167F, 0x1681,  0x1FFF,
    0x200B, 0x200C, 0x200D, 0x2027, 0x202A, 0x202E, 0x2030, 0x205E, 0x2060, 0x2FFF, 0x3001, 0xFEFF, 0x10000,
};

std::string hex(std::string_view bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Taken as unsigned char, since a negative char would index outside digits. 0xA0 gives
    // digits[10] and digits[0], so "\xA0".
    for (unsigned char b : bytes) {
        out += "\\x";
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

TEST(TrimSpace, EachWhiteSpaceCodePointIsTrimmedFromBothEnds)
{
    for (char32_t c : whiteSpace()) {
        std::string space = utf8(c);
        SCOPED_TRACE("U+" + std::to_string(static_cast<uint32_t>(c)) + " " + hex(space));
        EXPECT_EQ(tovik::trimSpace(space + "x" + space), "x");
        // Two in a row show that trimming repeats until it meets text, and the one between a and b
        // that it leaves the inside alone.
        EXPECT_EQ(tovik::trimSpace(space + space + "a" + space + "b" + space + space), "a" + space + "b");
        // With no text to stop at, trimming from both ends must meet at an empty result and not
        // run past it.
        EXPECT_EQ(tovik::trimSpace(space), "");
        EXPECT_EQ(tovik::trimSpace(space + space + space), "");
    }
}

TEST(TrimSpace, AllWhiteSpaceTogetherIsTrimmed)
{
    // Code points of one, two and three bytes stand side by side here, so trimming has to find the
    // length anew at each step.
    std::string all;
    for (char32_t c : whiteSpace())
        all += utf8(c);
    EXPECT_EQ(tovik::trimSpace(all + "/dev/mmcblk1p1" + all), "/dev/mmcblk1p1");
}

TEST(TrimSpace, CodePointsOutsideTheSetAreKept)
{
    for (char32_t c : notWhiteSpace) {
        std::string kept = utf8(c);
        SCOPED_TRACE(hex(kept));
        // The plain space and the line feed outside must go, while the code point under test has
        // to stop the trimming on either side.
        EXPECT_EQ(tovik::trimSpace(" " + kept + "x" + kept + "\n"), kept + "x" + kept);
        EXPECT_EQ(tovik::trimSpace(kept), kept);
    }
}

struct TrimCase {
    // Becomes the test's name, so it is limited to letters, digits and underscores and must be
    // unique in the table.
    const char* name;
    std::string input;
    std::string expected;
};

// Prints the name alone, as the inputs hold zero bytes and invalid UTF-8 that would garble a
// failure message.
void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.name; }

class TrimSpaceCases : public testing::TestWithParam<TrimCase> {};

// Compared as hex so that a failure shows the exact bytes. Nothing is lost by it: each byte gives
// four characters, so equal hex means equal bytes.
TEST_P(TrimSpaceCases, Trims) { EXPECT_EQ(hex(tovik::trimSpace(GetParam().input)), hex(GetParam().expected)); }

// Trimming must go by whole, valid code points. In "x\xE2\x80\xE2\x80\x80" the last three bytes
// are U+2000 and go, while the cut-off E2 80 before them stays. A lone A0 or 85 byte is not U+00A0
// or U+0085, which take two bytes each. C0 A0 and E0 82 A0 are overlong forms that a lax decoder
// would read as U+0020 and U+00A0; they must be kept.
INSTANTIATE_TEST_SUITE_P(ByteTexts, TrimSpaceCases,
                         testing::Values(TrimCase{"Empty", "", ""}, TrimCase{"NothingToTrim", "abc", "abc"},
                                         TrimCase{"AsciiBothEnds", " \t\n\v\f\rabc\r\f\v\n\t ", "abc"},
                                         TrimCase{"InnerSpaceKept", "  a \t b  ", "a \t b"},
                                         TrimCase{"LineFeedOfCommandOutput", "/dev/mmcblk0p1\n", "/dev/mmcblk0p1"},
                                         // Invalid UTF-8 is one replacement character, not white space.
                                         TrimCase{"LoneContinuationA0", " \xA0 ", "\xA0"},
                                         TrimCase{"LoneContinuation85", "\t\x85\t", "\x85"},
                                         TrimCase{"LoneContinuationBeforeText", " \xA0x ", "\xA0x"},
                                         TrimCase{"TruncatedThreeByteAtEnd", " x \xE2\x80", "x \xE2\x80"},
                                         TrimCase{"TruncatedThreeByteAtStart", "\xE2\x80 x ", "\xE2\x80 x"},
                                         TrimCase{"TruncatedThenValidSpace", "x\xE2\x80\xE2\x80\x80", "x\xE2\x80"},
                                         TrimCase{"LeadByteAloneAtEnd", "x \xC2", "x \xC2"},
                                         TrimCase{"LeadByteAloneAtStart", "\xC2 x", "\xC2 x"},
                                         TrimCase{"LeadByteThenSpace", "\xC2 ", "\xC2"},
                                         TrimCase{"LeadByteBeforeNbsp", "x\xC2\xC2\xA0", "x\xC2"},
                                         TrimCase{"FourByteLeadBeforeSpace", "\xF0\xE2\x80\x80", "\xF0"},
                                         TrimCase{"SpaceThenStrayContinuation", "\xE2\x80\x80\x80x", "\x80x"},
                                         TrimCase{"OverlongSpace", "\xC0\xA0", "\xC0\xA0"},
                                         TrimCase{"OverlongNbsp", "\xE0\x82\xA0", "\xE0\x82\xA0"},
                                         TrimCase{"NbspBytesReversed", "\xA0\xC2", "\xA0\xC2"},
                                         // The zero byte is not white space.
                                         TrimCase{"ZeroBytesKept", "\0 a \0"s, "\0 a \0"s},
                                         TrimCase{"ZeroInsideSpaces", " \0 "s, "\0"s},
                                         TrimCase{"DeviceTreeString", "1.8 GHz\0"s, "1.8 GHz\0"s}),
                         [](const testing::TestParamInfo<TrimCase>& info) { return std::string(info.param.name); });

struct FieldsCase {
    const char* name;
    std::string input;
    // Empty when the input has no field at all, which differs from a list holding one empty
    // string.
    std::vector<std::string> expected;
};

void PrintTo(const FieldsCase& c, std::ostream* os) { *os << c.name; }

class SplitFieldsCases : public testing::TestWithParam<FieldsCase> {};

TEST_P(SplitFieldsCases, Splits)
{
    // Copied into strings so that the list has the same type as the expected one.
    std::vector<std::string> fields;
    for (std::string_view field : tovik::splitFields(GetParam().input))
        fields.emplace_back(field);
    EXPECT_EQ(fields, GetParam().expected);
}

// A run of white space counts as one separator, and space at either end adds nothing, so no field
// is ever empty. Zero bytes and invalid bytes belong to the field they touch. The literals are
// split after some \x escapes because a following a, b or c is a hex digit and would be read into
// the escape.
INSTANTIATE_TEST_SUITE_P(
    ByteTexts, SplitFieldsCases,
    testing::Values(FieldsCase{"Empty", "", {}}, FieldsCase{"OnlySpace", " \t\n ", {}},
                    FieldsCase{"OnlyUnicodeSpace", "\xE3\x80\x80\xC2\xA0", {}}, FieldsCase{"One", "a", {"a"}},
                    FieldsCase{"RunsOfSpace", "  a  b\t\tc \n", {"a", "b", "c"}},
                    FieldsCase{"ClockLine", "clock:\t\t200000000 Hz", {"clock:", "200000000", "Hz"}},
                    FieldsCase{"NoSpaceAfterColon", "clock:200000000 Hz", {"clock:200000000", "Hz"}},
                    FieldsCase{"UnicodeSeparators",
                               "a\xC2\xA0"
                               "b\xE2\x80\x80\xE3\x80\x80"
                               "c\xE1\x9A\x80",
                               {"a", "b", "c"}},
                    FieldsCase{"ZeroWidthSpaceIsNoSeparator",
                               "a\xE2\x80\x8B"
                               "b c",
                               {"a\xE2\x80\x8B"
                                "b",
                                "c"}},
                    FieldsCase{"BomIsNoSeparator",
                               "\xEF\xBB\xBF"
                               "a",
                               {"\xEF\xBB\xBF"
                                "a"}},
                    FieldsCase{"InvalidByteIsPartOfField", "a\xC2 b", {"a\xC2", "b"}},
                    FieldsCase{"TruncatedThenSpace",
                               "a\xE2\x80\xE2\x80\x80"
                               "b",
                               {"a\xE2\x80", "b"}},
                    FieldsCase{"LoneContinuation", "\x85 \xA0", {"\x85", "\xA0"}},
                    FieldsCase{"ZeroBytesStayInFields", "a\0b c\0"s, {"a\0b"s, "c\0"s}},
                    FieldsCase{"ZeroByteAlone", "\0"s, {"\0"s}}),
    [](const testing::TestParamInfo<FieldsCase>& info) { return std::string(info.param.name); });

TEST(SplitFields, EachWhiteSpaceCodePointSeparates)
{
    for (char32_t c : whiteSpace()) {
        std::string space = utf8(c);
        SCOPED_TRACE(hex(space));
        std::vector<std::string_view> expected = {"a", "b"};
        // The call stays inside the comparison because the fields are views into the joined
        // string, a temporary that lives only to the end of this statement. Storing the result
        // first would leave them dangling.
        EXPECT_EQ(tovik::splitFields(space + "a" + space + space + "b" + space), expected);
    }
}

TEST(SplitAll, PiecesAtEverySeparator)
{
    struct Case {
        std::string input;
        std::vector<std::string> expected;
    };
    // With n separators there are n + 1 pieces, so "" gives one empty piece and "\n" two, unlike
    // splitFields, which drops empty ones. A text that ends in a line feed therefore has an empty
    // last piece, which a caller going through lines must expect. A carriage return is not
    // removed.
    const Case cases[] = {
        {"", {""}},
        {"a", {"a"}},
        {"a\n", {"a", ""}},
        {"\n", {"", ""}},
        {"\n\n", {"", "", ""}},
        {"a\n\nb", {"a", "", "b"}},
        {"clock:\t1 Hz\ntiming spec:\t0 (legacy)\n", {"clock:\t1 Hz", "timing spec:\t0 (legacy)", ""}},
        {"a\0\nb\0"s, {"a\0"s, "b\0"s}},
        {"a\r\nb", {"a\r", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hex(c.input));
        std::vector<std::string> pieces;
        for (std::string_view piece : tovik::splitAll(c.input, '\n'))
            pieces.emplace_back(piece);
        EXPECT_EQ(pieces, c.expected);
    }
}

TEST(ParseInt64, SignedDecimalWithinRange)
{
    // The limits are named because the negative one reaches one further: -9223372036854775808 is
    // valid, but its magnitude does not fit a positive int64_t.
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    constexpr int64_t min = std::numeric_limits<int64_t>::min();
    struct Case {
        std::string input;
        std::optional<int64_t> expected;
    };
    // The whole text must be an optional sign and at least one ASCII digit. Leading zeros do not
    // count toward the range, so the length alone cannot decide it. 18446744073709551616 is 2^64,
    // which would wrap to 0 in unsigned 64-bit arithmetic, and 92233720368547758070 is the maximum
    // times ten, which overflows in the multiplication. '/' and ':' are the neighbours of '0' and
    // '9' in ASCII. The zero byte before 1 is a literal of its own, since "\01" would be one octal
    // escape.
    const Case cases[] = {
        {"0", 0},
        {"-0", 0},
        {"+0", 0},
        {"7", 7},
        {"200000000", 200000000},
        {"-1500000", -1500000},
        {"+5000000", 5000000},
        {"0007", 7},
        {"9223372036854775807", max},
        {"+9223372036854775807", max},
        {"000000000000000000009223372036854775807", max},
        {"9223372036854775808", std::nullopt},
        {"+9223372036854775808", std::nullopt},
        {"-9223372036854775807", min + 1},
        {"-9223372036854775808", min},
        {"-000000000000000000009223372036854775808", min},
        {"-9223372036854775809", std::nullopt},
        {"9223372036854775810", std::nullopt},
        {"18446744073709551615", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {"92233720368547758070", std::nullopt},
        {"-92233720368547758080", std::nullopt},
        {"99999999999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"+", std::nullopt},
        {"+-1", std::nullopt},
        {"--1", std::nullopt},
        {"++1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1\n", std::nullopt},
        {"0x10", std::nullopt},
        {"1_000", std::nullopt},
        {"1,000", std::nullopt},
        {"1e3", std::nullopt},
        {"1.0", std::nullopt},
        {"12a", std::nullopt},
        {"\xD9\xA1", std::nullopt},     // ARABIC-INDIC DIGIT ONE
        {"\xEF\xBC\x91", std::nullopt}, // FULLWIDTH DIGIT ONE
        {"1\0"s, std::nullopt},
        {"\0"s
         "1"s,
         std::nullopt},
        {"/", std::nullopt},
        {":", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hex(c.input));
        EXPECT_EQ(tovik::parseInt64(c.input), c.expected);
    }
}

TEST(CleanPath, Lexical)
{
    struct Case {
        std::string input;
        std::string expected;
    };
    // Only the text counts: none of these paths needs to exist, and symbolic links play no part.
    // In "a/../../b" the first ".." takes back "a", the second finds nothing to take back and
    // stays, giving "../b". Below a root such a ".." is dropped instead, so "/../a" is "/a". "..."
    // and "..x" are ordinary names. A relative path with nothing left becomes ".".
    const Case cases[] = {
        {"", "."},
        {".", "."},
        {"./", "."},
        {"/", "/"},
        {"//", "/"},
        {"///usr", "/usr"},
        {"/usr//local/", "/usr/local"},
        {"/usr/local/tovik-os-version", "/usr/local/tovik-os-version"},
        {"/a/./b/.", "/a/b"},
        {"/a/../b", "/b"},
        {"/a/b/../../..", "/"},
        {"/..", "/"},
        {"/../a", "/a"},
        {"a/..", "."},
        {"a/b/", "a/b"},
        {"../a", "../a"},
        {"a/../../b", "../b"},
        {"../../a/..", "../.."},
        {"...", "..."},
        {"/a/.../b", "/a/.../b"},
        {"/.local/..x/.", "/.local/..x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(tovik::cleanPath(c.input), c.expected);
    }
}

TEST(JoinPath, JoinsWithSlashAndCleans)
{
    EXPECT_EQ(tovik::joinPath({"/", "usr", "local", "tovik-os-version"}), "/usr/local/tovik-os-version");
    EXPECT_EQ(tovik::joinPath({"/sys/kernel/debug", "mmc1", "ios"}), "/sys/kernel/debug/mmc1/ios");
    // A slash at the start of a later part does not begin the path anew, as it would with
    // std::filesystem's operator/.
    EXPECT_EQ(tovik::joinPath({"/", "a/", "/b/"}), "/a/b");
    // Empty parts are skipped.
    EXPECT_EQ(tovik::joinPath({"/", "", "a", "", "b"}), "/a/b");
    EXPECT_EQ(tovik::joinPath({"a", "b"}), "a/b");
    EXPECT_EQ(tovik::joinPath({"/", "a", ".", "b"}), "/a/b");
    EXPECT_EQ(tovik::joinPath({"/", "a", "..", "b"}), "/b");
    EXPECT_EQ(tovik::joinPath({"/", ".."}), "/");
    // Cleaning works on the joined text, so a ".." can take back a name from an earlier part:
    // "a/../.." leaves "..".
    EXPECT_EQ(tovik::joinPath({"a", "..", ".."}), "..");
    EXPECT_EQ(tovik::joinPath({"/root/", ".local"}), "/root/.local");
    EXPECT_EQ(tovik::joinPath({"/"}), "/");
    // When every part is empty, or there is none, the result is "" and not the "." that cleanPath
    // gives for an empty text.
    EXPECT_EQ(tovik::joinPath({""}), "");
    EXPECT_EQ(tovik::joinPath({"", ""}), "");
    EXPECT_EQ(tovik::joinPath({}), "");
}

} // namespace
