#include "common/report.hpp"

#include "common/call_deadline.hpp"
#include "common/limits.hpp"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <charconv>
#include <span>

namespace tovik {

namespace {

// Once a write has been broken off, standard error is taken to be stuck:
// later writes are not even tried, so the run loses one timeout at most.
bool standardErrorStuck = false;

// Standard error as the program found it: while the libraries' output is
// silenced, a copy of it.
int reports = STDERR_FILENO;

// One write(2), or one writev(2) for several pieces; a short or failed write
// loses the rest.
void writeStandardError(std::span<const iovec> pieces)
{
    if (standardErrorStuck)
        return;
    CallDeadline deadline(reportWriteTimeout);
    [[maybe_unused]] ssize_t ignored = pieces.size() == 1
        ? ::write(reports, pieces[0].iov_base, pieces[0].iov_len)
        : ::writev(reports, pieces.data(), static_cast<int>(pieces.size()));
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

LibraryOutputSilenced::LibraryOutputSilenced()
{
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0)
        return;
    m_reports = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (m_reports >= 0 && ::dup2(null, STDERR_FILENO) >= 0) {
        reports = m_reports;
    } else if (m_reports >= 0) {
        ::close(m_reports);
        m_reports = -1;
    }
    ::close(null);
}

LibraryOutputSilenced::~LibraryOutputSilenced()
{
    if (m_reports < 0)
        return;
    ::dup2(m_reports, STDERR_FILENO);
    reports = STDERR_FILENO;
    ::close(m_reports);
}

void endRunWithFailure(const Error& error)
{
    writeFailureReport(error);
    ::_exit(2);
}

} // namespace tovik
