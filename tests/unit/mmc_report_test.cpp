// The texts that describe the boot medium, read rule by rule: the MMC
// host's report (its timing spec and clock lines, and the whole report) and
// findmnt's answer against the table of media. What a run makes of them is
// tests/board/boot_medium_test.cpp's; fuzz/ holds them to a second reading.
#include "boot/mmc_report.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

using namespace std::string_literals;

namespace {

// Runs tables of input texts through four parsing functions, each with its own parameterized
// suite. LineCase rows go to the parsers of a single timing or clock line, where an empty expected
// text means that the line yields nothing. ReportCase rows go to the parser of a whole report,
// which has to pick those lines out from among others, and FindmntOutputCase rows go to the lookup
// of a medium, which returns a null pointer when there is no match. The name in a row becomes part
// of the test's name, so it must be unique within its table.
struct LineCase {
    const char* name;
    std::string line;
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup when it describes a parameter. Without it a
// failure would show the struct as raw bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

// GoogleTest accepts only ASCII letters, digits and underscores in these names, so the rows use no
// spaces or hyphens.
std::string caseName(const testing::TestParamInfo<LineCase>& info) { return info.param.name; }

// An empty fixture of its own, because rows are attached to a fixture class and another parser's
// rows must not run here.
class TimingSpec : public testing::TestWithParam<LineCase> {};

TEST_P(TimingSpec, Parses) { EXPECT_EQ(tovik::parseMMCTimingSpec(GetParam().line), GetParam().expected); }

// The value lies between the first opening and the last closing parenthesis. It is trimmed, loses
// one leading "mmc " and then one leading "sd ", and ends up trimmed. So "( \t mmc  \t HS400 \n)"
// gives "HS400", while "(mmc )" is first trimmed to "mmc", which no longer has the space of the
// prefix and is kept. The order of the two drops shows in "(sd mmc x)", which gives "mmc x". The s
// suffix keeps the zero byte, where a plain literal would end.
INSTANTIATE_TEST_SUITE_P(
    MMCReport, TimingSpec,
    testing::Values(LineCase{"Legacy", "timing spec:\t0 (legacy)", "legacy"},
                    LineCase{"SdHighSpeed", "timing spec:\t2 (sd high-speed)", "high-speed"},
                    LineCase{"SdUhs", "timing spec:\t6 (sd uhs SDR104)", "uhs SDR104"},
                    LineCase{"MmcHS200", "timing spec:\t9 (mmc HS200)", "HS200"},
                    LineCase{"MmcThenSdBothDropped", "timing spec:\t9 (mmc sd x)", "x"},
                    LineCase{"SdThenMmcOnlySdDropped", "timing spec:\t9 (sd mmc x)", "mmc x"},
                    LineCase{"MmcDroppedOnce", "timing spec:\t9 (mmc mmc x)", "mmc x"},
                    LineCase{"SdDroppedOnce", "timing spec:\t9 (sd sd x)", "sd x"},
                    LineCase{"PrefixNeedsItsSpace", "timing spec:\t9 (mmcHS200)", "mmcHS200"},
                    LineCase{"PrefixAloneIsKept", "timing spec:\t9 (mmc )", "mmc"},
                    LineCase{"SdAloneAfterMmc", "timing spec:\t9 (mmc sd )", "sd"},
                    LineCase{"PrefixIsCaseSensitive", "timing spec:\t9 (MMC HS200)", "MMC HS200"},
                    LineCase{"PrefixSpaceIsTheSpaceByte", "timing spec:\t9 (mmc\tHS200)", "mmc\tHS200"},
                    LineCase{"TrimmedAroundAndAfterDrop", "timing spec:\t9 ( \t mmc  \t HS400 \n)", "HS400"},
                    LineCase{"UnicodeSpaceTrimmed", "timing spec: (\xC2\xA0mmc HS200\xE3\x80\x80)", "HS200"},
                    LineCase{"UnicodeSpaceAfterDrop", "timing spec: (mmc \xE2\x80\x89x)", "x"},
                    LineCase{"ZeroWidthSpaceKept", "timing spec: (\xE2\x80\x8BHS200)", "\xE2\x80\x8BHS200"},
                    LineCase{"ClosingBeforeOpening", "timing spec: )(", ""},
                    LineCase{"EmptyParentheses", "timing spec: ()", ""},
                    LineCase{"OnlySpaceInside", "timing spec: ( \t )", ""},
                    LineCase{"NoParentheses", "timing spec:\t9", ""},
                    LineCase{"NoClosing", "timing spec:\t9 (mmc HS200", ""},
                    LineCase{"NoOpening", "timing spec:\t9 mmc HS200)", ""}, LineCase{"EmptyLine", "", ""},
                    LineCase{"FirstOpeningLastClosing", "timing spec: 9 (a (b) c)", "a (b) c"},
                    LineCase{"StrayClosingBeforePair", "timing spec: x) (y)", "y"},
                    LineCase{"TwoPairs", "timing spec: (a) (b)", "a) (b"},
                    LineCase{"ZeroByteKept", "timing spec: (a\0b)"s, "a\0b"s}),
    caseName);

class Clock : public testing::TestWithParam<LineCase> {};

TEST_P(Clock, Parses) { EXPECT_EQ(tovik::parseMMCClock(GetParam().line), GetParam().expected); }

// The first field must be exactly "clock:" and the second a whole decimal number that fits in 64
// signed bits; later fields are ignored. Division by 1000000 truncates toward zero, so 1999999
// gives "1 MHz" and -1500000 gives "-1 MHz". "0 MHz" is a value and differs from the empty text
// for an unreadable line. Some literals are split after a hex escape because the escape would
// otherwise swallow the digits that follow.
INSTANTIATE_TEST_SUITE_P(
    MMCReport, Clock,
    testing::Values(
        LineCase{"HS200", "clock:\t\t200000000 Hz", "200 MHz"},
        LineCase{"HighSpeed", "clock:\t\t50000000 Hz", "50 MHz"},
        LineCase{"BelowOneMHzIsZero", "clock:\t400000 Hz", "0 MHz"}, LineCase{"Zero", "clock:\t0 Hz", "0 MHz"},
        LineCase{"WholeMHz", "clock:\t52000000 Hz", "52 MHz"}, LineCase{"TruncatedDown", "clock:\t1999999 Hz", "1 MHz"},
        LineCase{"NegativeTruncatedTowardZero", "clock:\t-1500000 Hz", "-1 MHz"},
        LineCase{"SmallNegativeIsZero", "clock:\t-999999 Hz", "0 MHz"},
        LineCase{"NegativeWhole", "clock:\t-2000000 Hz", "-2 MHz"},
        LineCase{"PlusSign", "clock:\t+5000000 Hz", "5 MHz"}, LineCase{"NoUnitNeeded", "clock: 200000000", "200 MHz"},
        LineCase{"ExtraFieldsIgnored", "clock: 200000000 Hz x y", "200 MHz"},
        LineCase{"Int64Max", "clock:\t9223372036854775807 Hz", "9223372036854 MHz"},
        LineCase{"Int64MaxPlusOne", "clock:\t9223372036854775808 Hz", ""},
        LineCase{"Int64Min", "clock:\t-9223372036854775808 Hz", "-9223372036854 MHz"},
        LineCase{"Int64MinMinusOne", "clock:\t-9223372036854775809 Hz", ""}, LineCase{"ClockAlone", "clock:", ""},
        LineCase{"EmptyLine", "", ""}, LineCase{"NotANumber", "clock:\tfast", ""},
        LineCase{"NoSpaceAfterColon", "clock:200000000 Hz", ""},
        LineCase{"ActualClockLine", "actual clock:\t200000000 Hz", ""}, LineCase{"HexPrefix", "clock:\t0x10 Hz", ""},
        LineCase{"DigitSeparator", "clock:\t1_000 Hz", ""}, LineCase{"Fraction", "clock:\t200000000.5 Hz", ""},
        LineCase{"SignAloneMinus", "clock:\t- Hz", ""}, LineCase{"SignAlonePlus", "clock:\t+ Hz", ""},
        LineCase{"UnicodeSpaceSeparates",
                 "clock:\xC2\xA0"
                 "200000000\xE2\x80\x80Hz",
                 "200 MHz"},
        LineCase{"ZeroWidthSpaceDoesNotSeparate",
                 "clock:\xE2\x80\x8B"
                 "200000000 Hz",
                 ""},
        LineCase{"ZeroByteIsNoSeparator", "clock:\t200000000\0 Hz"s, ""},
        LineCase{"InvalidUtf8IsNoSeparator", "clock:\t200000000\xC2 Hz", ""}),
    caseName);

struct ReportCase {
    const char* name;
    friend void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }
    std::string report;
    std::string timingSpec;
    // The expected text includes the unit, as in "200 MHz", and is empty when the report gives no
    // usable clock.
    std::string clockMHz;
};

class WholeReport : public testing::TestWithParam<ReportCase> {};

TEST_P(WholeReport, Parses)
{
    tovik::MMCIOS ios = tovik::parseMMCIOS(GetParam().report);
    EXPECT_EQ(ios.timingSpec, GetParam().timingSpec);
    EXPECT_EQ(ios.clockMHz, GetParam().clockMHz);
}

// "actual clock:" contains "clock:", and other lines have parentheses too, so a search anywhere in
// the text could pick the wrong one. The final line feed lets the rows below append a further
// line.
const std::string hs200Report = "clock:\t\t200000000 Hz\nactual clock:\t200000000 Hz\nvdd:\t\t21 (3.3 ~ 3.4 V)\n"
                                "bus mode:\t2 (push-pull)\nchip select:\t0 (don't care)\npower mode:\t2 (on)\n"
                                "bus width:\t3 (8 bits)\ntiming spec:\t9 (mmc HS200)\nsignal voltage:\t1 (1.80 V)\n"
                                "driver type:\t0 (driver type B)\n";

// In LaterEmptyTimingWins the first timing line gives "HS200", then "timing spec:\tnone" has no
// parentheses and replaces it with the empty text. The parser must therefore assign on each
// matching line, not only when it finds a value.
INSTANTIATE_TEST_SUITE_P(
    MMCReport, WholeReport,
    testing::Values(
        ReportCase{"AsTheKernelWritesIt", hs200Report, "HS200", "200 MHz"}, ReportCase{"Empty", "", "", ""},
        ReportCase{"WithoutClock", "timing spec:\t9 (mmc HS200)\n", "HS200", ""},
        ReportCase{"WithoutTiming", "clock:\t\t200000000 Hz\n", "", "200 MHz"},
        ReportCase{"ClockWithoutSpaceAfterColon", "clock:200000000 Hz\ntiming spec:\t9 (mmc HS200)\n", "HS200", ""},
        // A later line wins, even when it yields nothing.
        ReportCase{"LaterEmptyTimingWins", hs200Report + "timing spec:\tnone\n", "", "200 MHz"},
        ReportCase{"LaterClockWins", hs200Report + "clock:\t52000000 Hz\n", "HS200", "52 MHz"},
        // Lines are trimmed before they are told apart.
        ReportCase{"IndentedLinesCount", "  clock:\t400000 Hz\r\n\ttiming spec: 0 (legacy)  \n", "legacy", "0 MHz"},
        ReportCase{"LastLineWithoutLineFeed", "clock:\t50000000 Hz\ntiming spec:\t2 (sd high-speed)", "high-speed",
                   "50 MHz"},
        // Only a line that starts with the name counts.
        ReportCase{"ActualClockIsNotTheClock", "actual clock:\t200000000 Hz\n", "", ""},
        ReportCase{"NameInsideALine", "x clock:\t200000000 Hz\nx timing spec:\t9 (mmc HS200)\n", "", ""}),
    [](const testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

struct FindmntOutputCase {
    const char* name;
    friend void PrintTo(const FindmntOutputCase& c, std::ostream* os) { *os << c.name; }
    std::string findmntOutput;
    const char* mmcDevice; // nullptr for no medium
    // The label is compared only when a medium is expected.
    std::string label;
};

class FindMedium : public testing::TestWithParam<FindmntOutputCase> {};

TEST_P(FindMedium, IsTheWholeTrimmedOutput)
{
    const tovik::Medium* medium = tovik::findMedium(GetParam().findmntOutput);
    if (!GetParam().mmcDevice) {
        // The streamed message is evaluated only when the check fails, that is, when medium is not
        // null, so reading rootSource here never goes through a null pointer.
        EXPECT_EQ(medium, nullptr) << medium->rootSource;
        return;
    }
    // Ends the test before the pointer is used below.
    ASSERT_NE(medium, nullptr);
    EXPECT_EQ(medium->mmcDevice, GetParam().mmcDevice);
    EXPECT_EQ(medium->label, GetParam().label);
}

// After trimming, the output must equal a root source as a whole. A second line, another
// partition, the bare device or a trailing zero byte all give no medium, although some of them
// begin with a known source.
INSTANTIATE_TEST_SUITE_P(
    Media, FindMedium,
    testing::Values(FindmntOutputCase{"EMMC", "/dev/mmcblk1p1\n", "mmc1", "ОС загружена с eMMC"},
                    FindmntOutputCase{"SDCard", "/dev/mmcblk0p1\n", "mmc0", "ОС загружена с SD-карты"},
                    FindmntOutputCase{"WithoutLineFeed", "/dev/mmcblk1p1", "mmc1", "ОС загружена с eMMC"},
                    FindmntOutputCase{"SurroundingWhiteSpaceIsTrimmed", "\t /dev/mmcblk1p1 \n\n", "mmc1",
                                      "ОС загружена с eMMC"},
                    FindmntOutputCase{"UnicodeSpaceIsTrimmed", "\xC2\xA0/dev/mmcblk0p1\xE3\x80\x80", "mmc0",
                                      "ОС загружена с SD-карты"},
                    FindmntOutputCase{"SeveralLines", "/dev/mmcblk1p1\n/dev/mmcblk0p1\n", nullptr, ""},
                    FindmntOutputCase{"OtherPartition", "/dev/mmcblk0p2\n", nullptr, ""},
                    FindmntOutputCase{"WholeDevice", "/dev/mmcblk1\n", nullptr, ""},
                    FindmntOutputCase{"USBDisk", "/dev/sda1\n", nullptr, ""},
                    FindmntOutputCase{"Empty", "", nullptr, ""},
                    FindmntOutputCase{"ZeroByteAfter", "/dev/mmcblk1p1\0"s, nullptr, ""}),
    [](const testing::TestParamInfo<FindmntOutputCase>& info) { return std::string(info.param.name); });

} // namespace
