// What the program says on standard error: the facts report and the failure
// report.
#pragma once

#include "error.hpp"

#include <string_view>

namespace tovik {

// One report line: the bytes exactly as held, then a line feed, as two
// unbuffered writes whose results are deliberately ignored; nothing the
// reader of standard error does may change how the run ends.
void writeReportLine(std::string_view value);

// "panic: TEXT", a line feed, an empty line and where the failure arose.
void writeFailureReport(const Error& error);

} // namespace tovik
