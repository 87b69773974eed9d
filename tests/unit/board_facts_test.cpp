// The kernel release field and the labelled forms of the board facts.
#include "boot/board_facts.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

using namespace std::string_literals;

namespace {

// Checks that byte2string turns a 65-byte field into a string of all 65 bytes, zero bytes
// included, and that String() of each labelled type puts a fixed label before the unchanged value.
// field() builds the arrays for the first two tests, while the third fills its own. The label
// tests loop over one table, so a further type is covered by adding one entry to it.
std::array<char, 65> field(const std::string& bytes)
{
    // Starts out all zero, so short input is padded with zeros; longer input is cut at 65 bytes,
    // with no terminator added.
    std::array<char, 65> f{};
    for (size_t i = 0; i < bytes.size() && i < f.size(); ++i)
        f[i] = bytes[i];
    return f;
}

TEST(Byte2String, KeepsAll65BytesOfAShortRelease)
{
    std::array<char, 65> release = field("6.1.31");
    // The 6 characters and 59 zeros make up the 65 bytes.
    std::string expected = "6.1.31" + std::string(59, '\0');
    ASSERT_EQ(expected.size(), 65u);
    EXPECT_EQ(tovik::byte2string(release), expected);
}

TEST(Byte2String, KeepsAFullFieldWithoutZeroByte)
{
    std::string full;
    // Runs from '!' (33) to 'a' (97), so no byte is zero and nothing but the array's size marks
    // the end.
    for (int i = 0; i < 65; ++i)
        full += static_cast<char>('!' + i);
    EXPECT_EQ(tovik::byte2string(field(full)), full);
}

TEST(Byte2String, KeepsZeroBytesInsideAndEveryBitPattern)
{
    std::array<char, 65> f{};
    signed char entries[65];
    for (int i = 0; i < 65; ++i)
        entries[i] = static_cast<signed char>(i * 4 - 128); // -128, -124, ..., 128 wraps to -128
    // Puts a zero right behind the first byte; i = 32 gives another, as 32 * 4 - 128 = 0.
    entries[1] = 0;
    entries[64] = -1;
    for (int i = 0; i < 65; ++i)
        f[i] = static_cast<char>(entries[i]);
    std::string result = tovik::byte2string(f);
    ASSERT_EQ(result.size(), 65u);
    for (int i = 0; i < 65; ++i) {
        SCOPED_TRACE(i);
        // Both sides go through unsigned char because plain char is signed on some platforms and
        // not on others: 0x80 would be -128 or 128.
        EXPECT_EQ(static_cast<unsigned char>(result[i]), static_cast<unsigned char>(entries[i]));
    }
    EXPECT_EQ(static_cast<unsigned char>(result[0]), 0x80);
    EXPECT_EQ(result[1], '\0');
    EXPECT_EQ(static_cast<unsigned char>(result[64]), 0xFF);
}

struct Labelled {
    const char* kind;
    std::string label;
    // Hides the type behind a common signature, so one loop can run them all.
    std::function<std::string(const std::string&)> string;
};

// The labels as precomposed UTF-8; the sizes guard against an editor
// changing the encoding of this file.
const Labelled labelled[] = {
    {"TovikVersion", "Версия прошивки: ", [](const std::string& v) { return tovik::TovikVersion{v}.String(); }},
    {"TovikFreq",
     "Максимальная частота процессора: ", [](const std::string& v) { return tovik::TovikFreq{v}.String(); }},
    {"TovikPinout", "Вариант распиновки: ", [](const std::string& v) { return tovik::TovikPinout{v}.String(); }},
    {"TovikKernelRelease", "Версия ядра: ", [](const std::string& v) { return tovik::TovikKernelRelease{v}.String(); }},
};

TEST(Labels, LabelThenValueByteForByte)
{
    // The s suffix keeps the zero bytes; a plain literal would end at its first one when made into
    // a string.
    const std::string values[] = {
        "",
        "1.4.2",
        "1.4.2\n",
        "  padded \t",
        "1.8 GHz\0"s,
        "\0"s,
        "a\0b\0\0"s,
        "\xFF\xFE invalid \xC2",
        "6.1.31" + std::string(59, '\0'),
    };
    for (const Labelled& kind : labelled)
        for (const std::string& value : values) {
            SCOPED_TRACE(std::string(kind.kind) + " value of " + std::to_string(value.size()) + " bytes");
            EXPECT_EQ(kind.string(value), kind.label + value);
        }
}

TEST(Labels, EmptyValueGivesTheLabelAlone)
{
    for (const Labelled& kind : labelled) {
        SCOPED_TRACE(kind.kind);
        EXPECT_EQ(kind.string(""), kind.label);
    }
}

} // namespace
