// The failure report: the system's reason in its words, the readable trace,
// and every kind of failure of a run, thrown ones included, ending in the
// report and status 2.
#include "boot/run.hpp"
#include "common/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

// Checks three parts of failure reporting: the words for an errno value, the function name taken
// from a compiler's signature, and the text and status with which a run ends. The first two
// compare tables of inputs with the text expected. The run tests go through endRun, which points
// standard error at a temporary file while runAndReport works and returns the status with what was
// written. withoutLine then drops the source line number, so edits that move code leave the
// expected text valid.
TEST(ErrnoReason, DescriptionWithLowerCaseInitial)
{
    struct Case {
        int err;
        const char* expected;
    };
    // The expected texts are glibc's descriptions with only the first letter lowered:
    // "Input/output error" turns into "input/output error", while capitals further in, as in
    // "remote I/O error", stay.
    const Case cases[] = {
        {ENOENT, "no such file or directory"},
        {EACCES, "permission denied"},
        {EISDIR, "is a directory"},
        {ENOTDIR, "not a directory"},
        {EIO, "input/output error"},
        {EPERM, "operation not permitted"},
        {EINTR, "interrupted system call"},
        {ENOMEM, "cannot allocate memory"},
        {EADV, "advertise error"},
        {EREMOTEIO, "remote I/O error"},
        {ENOCSI, "no CSI structure available"},
        {ERFKILL, "operation not possible due to RF-kill"},
        // An opening abbreviation keeps its capitals.
        {EDOTDOT, "RFS specific error"},
        // No description: the number.
        {4000, "errno 4000"},
        {-1, "errno -1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        EXPECT_EQ(tovik::errnoReason(c.err), c.expected);
    }
}

// One signature and the name expected from it. The name field also becomes the test's suffix, so
// it must be unique in the list and hold only letters, digits and underscores.
struct NameCase {
    const char* name;
    friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }
    std::string signature; // as the compiler spells it
    std::string readable;
};

class ReadableFunctionName : public testing::TestWithParam<NameCase> {};

TEST_P(ReadableFunctionName, IsTheQualifiedNameAlone)
{
    EXPECT_EQ(tovik::readableFunctionName(GetParam().signature), GetParam().readable);
}

// Spaces and parentheses alone don't mark where the name is: "std::pair<int, int>" has a space
// inside the return type, and "(anonymous namespace)" has both inside the name itself.
INSTANTIATE_TEST_SUITE_P(
    Traces, ReadableFunctionName,
    testing::Values(
        NameCase{"TemplateReturnType",
                 "tovik::ErrorOr<std::__cxx11::basic_string<char> > tovik::readWholeFile(const std::string&)",
                 "tovik::readWholeFile"},
        NameCase{"ReturnTypeWithSpacesInside", "std::pair<int, int> tovik::split(std::string_view, char)",
                 "tovik::split"},
        NameCase{"PointerReturnType", "const char* tovik::name()", "tovik::name"},
        NameCase{"AnonymousNamespace", "tovik::ErrorOr<void> tovik::{anonymous}::writeAll(int, std::string_view)",
                 "tovik::{anonymous}::writeAll"},
        NameCase{"ClangAnonymousNamespace", "void tovik::(anonymous namespace)::sweep(int)",
                 "tovik::(anonymous namespace)::sweep"},
        NameCase{"Lambda", "tovik::stampWallpaper(const tovik::BoardFacts&)::<lambda(int)>", "tovik::stampWallpaper"},
        NameCase{"NoParameterList", "main", "main"}, NameCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// What runAndReport writes on standard error, and its status.
struct Ending {
    int status;
    std::string standardError;
};

Ending endRun(const std::function<tovik::ErrorOr<void>()>& body)
{
    // An array, not a pointer to a literal, because mkstemp writes the chosen name over the X's.
    // Unlinked at once, the file lives only as long as its descriptor and leaves nothing behind.
    char path[] = "/tmp/tovik-report.XXXXXX";
    int capture = ::mkstemp(path);
    ::unlink(path);
    // Keeps the real standard error open, so it can be put back before any expectation prints its
    // message.
    int saved = ::dup(STDERR_FILENO);
    ::dup2(capture, STDERR_FILENO);
    int status = tovik::runAndReport(body);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    // Room for 4096 bytes; a longer report would be cut here.
    std::string written(4096, '\0');
    // Reads from offset 0 explicitly, since the writes through the duplicated descriptor moved the
    // offset both share to the end.
    ssize_t n = ::pread(capture, written.data(), written.size(), 0);
    ::close(capture);
    // A failed read (-1) and an empty file both give an empty string.
    written.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return {status, written};
}

// Everything but the line number of the trace.
std::string withoutLine(const std::string& report)
{
    // The last colon is the one before the line number; earlier ones belong to "panic:" and to
    // "::" in names. "run.cpp:57" becomes "run.cpp:".
    size_t colon = report.rfind(':');
    return colon == std::string::npos ? report : report.substr(0, colon + 1);
}

TEST(RunAndReport, EndsWithZeroAndNothingSaid)
{
    EXPECT_EQ(endRun([] { return tovik::ErrorOr<void>{}; }).status, 0);
}

TEST(RunAndReport, AnErrorIsReportedWhereItArose)
{
    Ending ending = endRun([]() -> tovik::ErrorOr<void> { return std::unexpected(tovik::Error::make("it failed")); });
    EXPECT_EQ(ending.status, 2);
    // A lambda is named by the function it is written in.
    EXPECT_EQ(withoutLine(ending.standardError),
              "panic: it failed\n\nat "
              "{anonymous}::RunAndReport_AnErrorIsReportedWhereItArose_Test::TestBody"
              "\n\ttests/unit/failure_report_test.cpp:");
}

struct ThrownCase {
    const char* name;
    friend void PrintTo(const ThrownCase& c, std::ostream* os) { *os << c.name; }
    std::function<void()> thrower;
    std::string firstLine;
};

class Thrown : public testing::TestWithParam<ThrownCase> {};

TEST_P(Thrown, EndsInTheFailureReportAndStatus2)
{
#ifdef __SANITIZE_ADDRESS__
    // AddressSanitizer's operator new ends the process instead of throwing.
    if (std::string_view(GetParam().name) == "HugeAllocation")
        GTEST_SKIP() << "no failing operator new under AddressSanitizer";
#endif
    // The return is there for the lambda's type. A thrower that didn't throw would end as success,
    // and the status check below would fail.
    Ending ending = endRun([&]() -> tovik::ErrorOr<void> {
        GetParam().thrower();
        return {};
    });
    EXPECT_EQ(ending.status, 2);
    // A thrown exception doesn't carry its origin, so the trace names runAndReport, where it was
    // caught, unlike an Error made in the body.
    EXPECT_EQ(withoutLine(ending.standardError),
              GetParam().firstLine + "\n\nat tovik::runAndReport\n\tsrc/boot/run.cpp:");
}

INSTANTIATE_TEST_SUITE_P(
    Failures, Thrown,
    testing::Values(ThrownCase{"OutOfMemory", [] { throw std::bad_alloc(); }, "panic: cannot allocate memory"},
                    ThrownCase{"HugeAllocation",
                               [] {
                                   std::string huge;
                                   // One below max_size passes the string's own length check,
                                   // which would throw std::length_error, so the request reaches
                                   // operator new and fails there with std::bad_alloc.
                                   huge.reserve(huge.max_size() - 1);
                               },
                               "panic: cannot allocate memory"},
                    ThrownCase{"StandardException", [] { throw std::runtime_error("boom"); }, "panic: boom"},
                    ThrownCase{"AnythingElse", [] { throw 42; }, "panic: unknown exception"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
