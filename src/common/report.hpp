// What the program says on standard error: the facts report and the failure
// report.
#pragma once

#include "common/error.hpp"

#include <string_view>

namespace tovik {

// One report line: the bytes exactly as held, then a line feed, as two
// unbuffered writes whose results are deliberately ignored; nothing the
// reader of standard error does may change how the run ends. A write that
// cannot be done within a few seconds (a full pipe nobody reads) loses its
// output, and so does every later one.
void writeReportLine(std::string_view value);

// "panic: TEXT", a line feed, an empty line, then where the failure arose:
// "at FUNCTION", a line feed, a tab and "FILE:LINE". Allocates nothing, so
// it can report running out of memory.
void writeFailureReport(const Error& error);

// While it lives, standard error is the null device and the reports go to
// where it was: the libraries the drawing runs print warnings of their own
// there (fontconfig about caches it cannot write, for one), and the report
// holds the program's words alone. Where the null device cannot be had,
// nothing changes.
class LibraryOutputSilenced {
public:
    LibraryOutputSilenced();
    ~LibraryOutputSilenced();
    LibraryOutputSilenced(const LibraryOutputSilenced&) = delete;
    LibraryOutputSilenced& operator=(const LibraryOutputSilenced&) = delete;

private:
    int m_reports = -1;
};

// Ends the run where it stands, with the failure report and status 2, for
// what cannot return an error: an exception that cannot be caught, a fatal
// error inside the image library, the image library's time running out
// where it does not stop. Safe in a signal handler.
[[noreturn]] void endRunWithFailure(const Error& error);

} // namespace tovik
