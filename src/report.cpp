#include "report.hpp"

#include "call_deadline.hpp"

#include <sys/uio.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <span>

namespace tovik {

namespace {

using namespace std::chrono_literals;

// Long enough for a slow serial console, short enough that a boot does not
// notice a reader that has stopped reading.
constexpr auto writeTimeout = 2s;

// Once a write has been broken off, standard error is taken to be stuck:
// later writes are not even tried, so the run loses one timeout at most.
bool standardErrorStuck = false;

// One write(2), or one writev(2) for several pieces; a short or failed write
// loses the rest.
void writeStandardError(std::span<const iovec> pieces)
{
    if (standardErrorStuck)
        return;
    CallDeadline deadline(writeTimeout);
    [[maybe_unused]] ssize_t ignored = pieces.size() == 1
        ? ::write(STDERR_FILENO, pieces[0].iov_base, pieces[0].iov_len)
        : ::writev(STDERR_FILENO, pieces.data(), static_cast<int>(pieces.size()));
    if (deadline.passed())
        standardErrorStuck = true;
}

iovec piece(std::string_view bytes) { return {const_cast<char*>(bytes.data()), bytes.size()}; }

} // namespace

void writeReportLine(std::string_view value)
{
    // Two writes, as the report has always been written; an empty value
    // writes the line feed alone.
    if (!value.empty()) {
        iovec bytes = piece(value);
        writeStandardError({&bytes, 1});
    }
    iovec lineFeed = piece("\n");
    writeStandardError({&lineFeed, 1});
}

void writeFailureReport(const Error& error)
{
    char line[16];
    auto [end, ignored] = std::to_chars(std::begin(line), std::end(line), error.where.line());
    const iovec pieces[] = {
        piece("panic: "), piece(error.text),
        piece("\n\nat "), piece(readableFunctionName(error.where.function_name())),
        piece("\n\t"),    piece(error.where.file_name()),
        piece(":"),       piece(std::string_view(line, end)),
        piece("\n"),
    };
    writeStandardError(pieces);
}

void endRunWithFailure(const Error& error)
{
    writeFailureReport(error);
    ::_exit(2);
}

} // namespace tovik
