// The two parsers of the MMC host's report lines.
#include "boot_source.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

using namespace std::string_literals;

namespace {

// Feeds single report lines to parseMMCTimingSpec and parseMMCClock and compares the returned text
// with the expected one. Both suites share this row type but have their own fixture class, and so
// their own table. A row's name serves as the test's name through caseName and as the printed
// parameter through PrintTo. An empty expected text stands for a line that yields no value.
struct LineCase {
    // GoogleTest accepts only letters, digits and underscores here, and a name may occur only once
    // in a suite.
    const char* name;
    std::string line;
    // The whole returned text, for the clock with its unit: "200 MHz", not a number.
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LineCase; without it a failure would show the struct's raw bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

std::string caseName(const testing::TestParamInfo<LineCase>& info) { return info.param.name; }

class TimingSpec : public testing::TestWithParam<LineCase> {};

TEST_P(TimingSpec, Parses) { EXPECT_EQ(tovik::parseMMCTimingSpec(GetParam().line), GetParam().expected); }

// Read together, the rows require this order: take the text from the first '(' to the last ')',
// trim it, drop one "mmc ", then one "sd ", and trim again. "(mmc sd x)" becomes "sd x" and then
// "x", but "(sd mmc x)" stops at "mmc x", since "mmc " is looked for first. "(mmc )" is already
// "mmc" after the first trim, has no space left to match the prefix, and is kept.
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

// A separate class although it adds nothing, because GoogleTest ties a table of parameters to the
// fixture's name.
class Clock : public testing::TestWithParam<LineCase> {};

TEST_P(Clock, Parses) { EXPECT_EQ(tovik::parseMMCClock(GetParam().line), GetParam().expected); }

// The first field must be exactly "clock:" and the second a signed 64-bit decimal; what follows is
// not looked at. The number is divided by 1000000 and cut toward zero, so 1999999 gives 1,
// -1500000 gives -1 and -999999 gives 0 without a sign. One past either end of the 64-bit range
// gives an empty text, not a wrapped number. Some literals are split in two because a \x escape
// would otherwise take the digits after it as its own.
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

} // namespace
