// Names of the image library's exception kinds and judging its results.
#include "magick_error.hpp"
#include "temp_dir.hpp"

#include "simulated_board.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <string>

using tovik::unit::TempDir;

namespace {

// Checks two functions that judge the image library's outcomes: one maps an exception code to its
// kind's name, the other decides from a call's boolean result and the wand's pending exception
// whether the call failed. The name tests are plain tables and need no wand. The CheckMagick tests
// get a fresh wand each, and several raise a real exception by reading a file that is not in a
// temporary folder. Together they fix the rule that a call has failed only if its result is false
// and an exception is pending.
TEST(ExceptionKindName, PublishedKinds)
{
    struct Case {
        int code;
        const char* name;
    };
    // The hundreds give the severity and the rest gives the category: 335, 435 and 735 are all
    // BLOB, as a warning, an error and a fatal error. The rest goes up in fives except for 52 and
    // 99, so a name cannot be found by dividing by five.
    const Case cases[] = {
        {0, "EXCEPTION_UNDEFINED"},
        {300, "EXCEPTION_WARNING"},
        {400, "EXCEPTION_ERROR"},
        {700, "EXCEPTION_FATAL_ERROR"},
        {305, "WARNING_TYPE"},
        {310, "WARNING_OPTION"},
        {315, "WARNING_DELEGATE"},
        {320, "WARNING_MISSING_DELEGATE"},
        {325, "WARNING_CORRUPT_IMAGE"},
        {330, "WARNING_FILE_OPEN"},
        {335, "WARNING_BLOB"},
        {340, "WARNING_STREAM"},
        {345, "WARNING_CACHE"},
        {350, "WARNING_CODER"},
        {352, "WARNING_FILTER"},
        {355, "WARNING_MODULE"},
        {360, "WARNING_DRAW"},
        {365, "WARNING_IMAGE"},
        {370, "WARNING_WAND"},
        {375, "WARNING_RANDOM"},
        {380, "WARNING_XSERVER"},
        {385, "WARNING_MONITOR"},
        {390, "WARNING_REGISTRY"},
        {395, "WARNING_CONFIGURE"},
        {399, "WARNING_POLICY"},
        {405, "ERROR_TYPE"},
        {410, "ERROR_OPTION"},
        {415, "ERROR_DELEGATE"},
        {420, "ERROR_MISSING_DELEGATE"},
        {425, "ERROR_CORRUPT_IMAGE"},
        {430, "ERROR_FILE_OPEN"},
        {435, "ERROR_BLOB"},
        {440, "ERROR_STREAM"},
        {445, "ERROR_CACHE"},
        {450, "ERROR_CODER"},
        {452, "ERROR_FILTER"},
        {455, "ERROR_MODULE"},
        {460, "ERROR_DRAW"},
        {465, "ERROR_IMAGE"},
        {470, "ERROR_WAND"},
        {475, "ERROR_RANDOM"},
        {480, "ERROR_XSERVER"},
        {485, "ERROR_MONITOR"},
        {490, "ERROR_REGISTRY"},
        {495, "ERROR_CONFIGURE"},
        {499, "ERROR_POLICY"},
        {705, "FATAL_ERROR_TYPE"},
        {710, "FATAL_ERROR_OPTION"},
        {715, "FATAL_ERROR_DELEGATE"},
        {720, "FATAL_ERROR_MISSING_DELEGATE"},
        {725, "FATAL_ERROR_CORRUPT_IMAGE"},
        {730, "FATAL_ERROR_FILE_OPEN"},
        {735, "FATAL_ERROR_BLOB"},
        {740, "FATAL_ERROR_STREAM"},
        {745, "FATAL_ERROR_CACHE"},
        {750, "FATAL_ERROR_CODER"},
        {752, "FATAL_ERROR_FILTER"},
        {755, "FATAL_ERROR_MODULE"},
        {760, "FATAL_ERROR_DRAW"},
        {765, "FATAL_ERROR_IMAGE"},
        {770, "FATAL_ERROR_WAND"},
        {775, "FATAL_ERROR_RANDOM"},
        {780, "FATAL_ERROR_XSERVER"},
        {785, "FATAL_ERROR_MONITOR"},
        {790, "FATAL_ERROR_REGISTRY"},
        {795, "FATAL_ERROR_CONFIGURE"},
        {799, "FATAL_ERROR_POLICY"},
    };
    for (const Case& c : cases) {
        // All rows share one assertion, so the trace is what tells which code failed.
        SCOPED_TRACE(c.code);
        EXPECT_EQ(tovik::exceptionKindName(c.code), c.name);
    }
}

TEST(ExceptionKindName, CodesAgreeWithTheLibrary)
{
    // These use the library's own enumerators instead of numbers, so a name table that disagrees
    // with the installed headers fails here even if the numeric test passes.
    EXPECT_EQ(tovik::exceptionKindName(UndefinedException), "EXCEPTION_UNDEFINED");
    EXPECT_EQ(tovik::exceptionKindName(WarningException), "EXCEPTION_WARNING");
    EXPECT_EQ(tovik::exceptionKindName(ErrorException), "EXCEPTION_ERROR");
    EXPECT_EQ(tovik::exceptionKindName(FatalErrorException), "EXCEPTION_FATAL_ERROR");
    EXPECT_EQ(tovik::exceptionKindName(ResourceLimitWarning), "EXCEPTION_WARNING"); // also 300
    EXPECT_EQ(tovik::exceptionKindName(TypeWarning), "WARNING_TYPE");
    EXPECT_EQ(tovik::exceptionKindName(BlobError), "ERROR_BLOB");
    EXPECT_EQ(tovik::exceptionKindName(MissingDelegateError), "ERROR_MISSING_DELEGATE");
    EXPECT_EQ(tovik::exceptionKindName(CorruptImageError), "ERROR_CORRUPT_IMAGE");
    EXPECT_EQ(tovik::exceptionKindName(FileOpenError), "ERROR_FILE_OPEN");
    EXPECT_EQ(tovik::exceptionKindName(DrawError), "ERROR_DRAW");
    EXPECT_EQ(tovik::exceptionKindName(FilterWarning), "WARNING_FILTER");
    EXPECT_EQ(tovik::exceptionKindName(PolicyFatalError), "FATAL_ERROR_POLICY");
}

TEST(ExceptionKindName, OtherCodesAreUnknown)
{
    struct Case {
        int code;
        const char* name;
    };
    // These codes sit next to known ones (299, 301, 351, 398, 436) or have a known remainder under
    // a hundred that is no severity (505, 605, 805). -435 must not match through its absolute
    // value, and INT_MIN has no positive counterpart in an int, so negating it would overflow. The
    // text keeps the code in decimal with its sign.
    const Case cases[] = {
        {1, "UnknownError[1]"},
        {100, "UnknownError[100]"},
        {299, "UnknownError[299]"},
        {301, "UnknownError[301]"},
        {304, "UnknownError[304]"},
        {351, "UnknownError[351]"},
        {398, "UnknownError[398]"},
        {401, "UnknownError[401]"},
        {436, "UnknownError[436]"},
        {500, "UnknownError[500]"},
        {505, "UnknownError[505]"},
        {600, "UnknownError[600]"},
        {605, "UnknownError[605]"},
        {701, "UnknownError[701]"},
        {800, "UnknownError[800]"},
        {805, "UnknownError[805]"},
        {-1, "UnknownError[-1]"},
        {-435, "UnknownError[-435]"},
        {INT_MAX, "UnknownError[2147483647]"},
        {INT_MIN, "UnknownError[-2147483648]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(tovik::exceptionKindName(c.code), c.name);
    }
}

// The library is started once before the first test of the suite and shut down after the last, so
// each wand is created and destroyed while it is running. A new wand for each test keeps one
// test's pending exception out of the next.
class CheckMagick : public testing::Test {
protected:
    static void SetUpTestSuite() { MagickWandGenesis(); }
    static void TearDownTestSuite() { MagickWandTerminus(); }
    void SetUp() override { m_wand = NewMagickWand(); }
    void TearDown() override { DestroyMagickWand(m_wand); }
    MagickWand* m_wand = nullptr;
};

// The whole error text for a missing `path`; its tail names the library's own
// source file, function and line, which changes with every update of it.
// ImageMagick 7 quotes the name with plain apostrophes.
std::string missingFileError(const std::string& path)
{
    // The closing quote is an apostrophe in either case; only the opening one depends on the
    // library. The literal <line> matches only text that has gone through withoutLibraryLines, so
    // compare against that.
    return "ERROR_BLOB: unable to open image " + tovik::test::byImageMagick("`", "'") + path +
        "': No such file or directory @ error/blob.c/OpenBlob/<line>";
}

TEST_F(CheckMagick, MissingPhotographGivesTheBlobError)
{
    TempDir dir;
    std::string path = (dir / "wallpaper_input.jpg").string();
    auto checked = tovik::checkMagick(MagickReadImage(m_wand, path.c_str()), m_wand);
    // Stops here on success, because error() may only be asked of a result that holds one.
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(tovik::test::withoutLibraryLines(checked.error().text), missingFileError(path));
}

TEST_F(CheckMagick, ExceptionIsClearedAfterTheError)
{
    TempDir dir;
    std::string path = (dir / "missing.jpg").string();
    // The read is an argument, so it has finished and left its exception on the wand before
    // checkMagick starts.
    ASSERT_FALSE(tovik::checkMagick(MagickReadImage(m_wand, path.c_str()), m_wand).has_value());
    ExceptionType kind = UndefinedException;
    char* description = MagickGetException(m_wand, &kind);
    EXPECT_EQ(kind, UndefinedException);
    // The description is allocated by the library and has to be given back through its own release
    // function.
    MagickRelinquishMemory(description);
    // The same false result now counts as success. If the exception stayed, a later call would be
    // blamed for this read.
    EXPECT_TRUE(tovik::checkMagick(MagickFalse, m_wand).has_value());
}

TEST_F(CheckMagick, TrueIsSuccessEvenWithAPendingException)
{
    TempDir dir;
    std::string path = (dir / "missing.jpg").string();
    // The read is called directly, because passing its result through checkMagick would clear the
    // exception this test needs.
    ASSERT_EQ(MagickReadImage(m_wand, path.c_str()), MagickFalse);
    EXPECT_TRUE(tovik::checkMagick(MagickTrue, m_wand).has_value());
    // Nothing was asked or cleared: the pending exception still fails a false result.
    auto checked = tovik::checkMagick(MagickFalse, m_wand);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(tovik::test::withoutLibraryLines(checked.error().text), missingFileError(path));
}

TEST_F(CheckMagick, FalseWithoutPendingExceptionIsSuccess)
{
    // has_value() therefore does not mean that the library returned true, only that there is no
    // error to report.
    EXPECT_TRUE(tovik::checkMagick(MagickFalse, m_wand).has_value());
}

} // namespace
