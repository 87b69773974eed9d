// The image library's errors: each exception kind's name in the failure
// report, and how a library call's result is judged (a failure with the
// library's description, the exception cleared after it).
#include "drawing/image_library.hpp"
#include "drawing/magick_api.hpp"
#include "simulated_board.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <string>

using tovik::test::TempDir;

namespace {

// Every exception kind the library defines, by its own constant, named as
// the failure report gives it: the severity, then the kind.
TEST(ExceptionKindName, EachOfTheLibrarysKinds)
{
    struct Case {
        ExceptionType kind;
        const char* name;
    };
    // WarningException and ResourceLimitWarning are the same number in the library, as are the
    // matching error and fatal error pairs. A code can't tell them apart, so both rows of a pair
    // expect the bare severity.
    const Case cases[] = {
        {UndefinedException, "EXCEPTION_UNDEFINED"},
        {WarningException, "EXCEPTION_WARNING"},
        {ResourceLimitWarning, "EXCEPTION_WARNING"},
        {ErrorException, "EXCEPTION_ERROR"},
        {ResourceLimitError, "EXCEPTION_ERROR"},
        {FatalErrorException, "EXCEPTION_FATAL_ERROR"},
        {ResourceLimitFatalError, "EXCEPTION_FATAL_ERROR"},
        {TypeWarning, "WARNING_TYPE"},
        {OptionWarning, "WARNING_OPTION"},
        {DelegateWarning, "WARNING_DELEGATE"},
        {MissingDelegateWarning, "WARNING_MISSING_DELEGATE"},
        {CorruptImageWarning, "WARNING_CORRUPT_IMAGE"},
        {FileOpenWarning, "WARNING_FILE_OPEN"},
        {BlobWarning, "WARNING_BLOB"},
        {StreamWarning, "WARNING_STREAM"},
        {CacheWarning, "WARNING_CACHE"},
        {CoderWarning, "WARNING_CODER"},
        {FilterWarning, "WARNING_FILTER"},
        {ModuleWarning, "WARNING_MODULE"},
        {DrawWarning, "WARNING_DRAW"},
        {ImageWarning, "WARNING_IMAGE"},
        {WandWarning, "WARNING_WAND"},
        {RandomWarning, "WARNING_RANDOM"},
        {XServerWarning, "WARNING_XSERVER"},
        {MonitorWarning, "WARNING_MONITOR"},
        {RegistryWarning, "WARNING_REGISTRY"},
        {ConfigureWarning, "WARNING_CONFIGURE"},
        {PolicyWarning, "WARNING_POLICY"},
        {TypeError, "ERROR_TYPE"},
        {OptionError, "ERROR_OPTION"},
        {DelegateError, "ERROR_DELEGATE"},
        {MissingDelegateError, "ERROR_MISSING_DELEGATE"},
        {CorruptImageError, "ERROR_CORRUPT_IMAGE"},
        {FileOpenError, "ERROR_FILE_OPEN"},
        {BlobError, "ERROR_BLOB"},
        {StreamError, "ERROR_STREAM"},
        {CacheError, "ERROR_CACHE"},
        {CoderError, "ERROR_CODER"},
        {FilterError, "ERROR_FILTER"},
        {ModuleError, "ERROR_MODULE"},
        {DrawError, "ERROR_DRAW"},
        {ImageError, "ERROR_IMAGE"},
        {WandError, "ERROR_WAND"},
        {RandomError, "ERROR_RANDOM"},
        {XServerError, "ERROR_XSERVER"},
        {MonitorError, "ERROR_MONITOR"},
        {RegistryError, "ERROR_REGISTRY"},
        {ConfigureError, "ERROR_CONFIGURE"},
        {PolicyError, "ERROR_POLICY"},
        {TypeFatalError, "FATAL_ERROR_TYPE"},
        {OptionFatalError, "FATAL_ERROR_OPTION"},
        {DelegateFatalError, "FATAL_ERROR_DELEGATE"},
        {MissingDelegateFatalError, "FATAL_ERROR_MISSING_DELEGATE"},
        {CorruptImageFatalError, "FATAL_ERROR_CORRUPT_IMAGE"},
        {FileOpenFatalError, "FATAL_ERROR_FILE_OPEN"},
        {BlobFatalError, "FATAL_ERROR_BLOB"},
        {StreamFatalError, "FATAL_ERROR_STREAM"},
        {CacheFatalError, "FATAL_ERROR_CACHE"},
        {CoderFatalError, "FATAL_ERROR_CODER"},
        {FilterFatalError, "FATAL_ERROR_FILTER"},
        {ModuleFatalError, "FATAL_ERROR_MODULE"},
        {DrawFatalError, "FATAL_ERROR_DRAW"},
        {ImageFatalError, "FATAL_ERROR_IMAGE"},
        {WandFatalError, "FATAL_ERROR_WAND"},
        {RandomFatalError, "FATAL_ERROR_RANDOM"},
        {XServerFatalError, "FATAL_ERROR_XSERVER"},
        {MonitorFatalError, "FATAL_ERROR_MONITOR"},
        {RegistryFatalError, "FATAL_ERROR_REGISTRY"},
        {ConfigureFatalError, "FATAL_ERROR_CONFIGURE"},
        {PolicyFatalError, "FATAL_ERROR_POLICY"},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message, since every row fails at the same line.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tovik::exceptionKindName(c.kind), c.name);
    }
}

// Codes with no kind of their own keep their number in the name, so the report still tells which
// code the library gave.
TEST(ExceptionKindName, OtherCodesAreUnknown)
{
    struct Case {
        // A plain int, because these values match no enumerator and some, such as INT_MAX, need
        // not fit the range of ExceptionType.
        int code;
        const char* name;
    };
    // Many values sit right beside real kinds, so rounding to a neighbour would show: 351 lies
    // between CoderWarning (350) and FilterWarning (352), and 436 follows BlobError (435). The
    // 500s and 600s fall between the errors and the fatal errors, which start at 700. -435 checks
    // that the sign isn't dropped.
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

// Gives each test a wand of its own, so an exception left pending by one test can't change how
// another's result is judged.
class CheckMagick : public testing::Test {
protected:
    // The library is set up once, before the first wand is made, and shut down after the last is
    // destroyed; SetUp and TearDown run between the two.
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
    // The first argument of byImageMagick is the opening quote expected otherwise, a backtick; the
    // closing one is an apostrophe either way. "<line>" is what withoutLibraryLines leaves where
    // the library's line number stood.
    return "ERROR_BLOB: unable to open image " + tovik::test::byImageMagick("`", "'") + path +
        "': No such file or directory @ error/blob.c/OpenBlob/<line>";
}

TEST_F(CheckMagick, MissingPhotographGivesTheBlobError)
{
    // A new scratch folder holds no such file, so the read is sure to fail, and with a path known
    // in full for the comparison.
    TempDir dir;
    std::string path = (dir / "wallpaper_input.jpg").string();
    // The read must run on the same wand that is passed along, because the description is taken
    // from that wand's pending exception.
    auto checked = tovik::checkMagick(MagickReadImage(m_wand, path.c_str()) != MagickFalse, m_wand);
    // Stops the test here on an unexpected success, as error() may be called only on a result that
    // holds one.
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(tovik::test::withoutLibraryLines(checked.error().text), missingFileError(path));
}

TEST_F(CheckMagick, ExceptionIsClearedAfterTheError)
{
    TempDir dir;
    std::string path = (dir / "missing.jpg").string();
    // The first check takes the error and is expected to clear it; the lines after look at the
    // wand directly.
    ASSERT_FALSE(tovik::checkMagick(MagickReadImage(m_wand, path.c_str()) != MagickFalse, m_wand).has_value());
    ExceptionType kind = UndefinedException;
    char* description = MagickGetException(m_wand, &kind);
    // UndefinedException is the library's value for no exception.
    EXPECT_EQ(kind, UndefinedException);
    // The description is allocated by the library even when empty, and the caller must release it
    // with the library's own function.
    MagickRelinquishMemory(description);
    // With the exception gone, a false result counts as success, so an old error isn't reported
    // again for a later call.
    EXPECT_TRUE(tovik::checkMagick(false, m_wand).has_value());
}

TEST_F(CheckMagick, TrueIsSuccessEvenWithAPendingException)
{
    TempDir dir;
    std::string path = (dir / "missing.jpg").string();
    // Calls the library without checkMagick, so that the exception stays pending on the wand.
    ASSERT_EQ(MagickReadImage(m_wand, path.c_str()), MagickFalse);
    EXPECT_TRUE(tovik::checkMagick(true, m_wand).has_value());
    // Nothing was asked or cleared: the pending exception still fails a false result.
    auto checked = tovik::checkMagick(false, m_wand);
    // The text must still be the one from the read above, which shows that the successful check
    // left the exception untouched.
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(tovik::test::withoutLibraryLines(checked.error().text), missingFileError(path));
}

TEST_F(CheckMagick, FalseWithoutPendingExceptionIsSuccess)
{
    // The wand is new and nothing has failed on it. False alone is therefore no failure: it takes
    // both a false result and a pending exception to give an error.
    EXPECT_TRUE(tovik::checkMagick(false, m_wand).has_value());
}

} // namespace
