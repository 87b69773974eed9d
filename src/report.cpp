#include "report.hpp"

#include <unistd.h>

#include <string>

namespace tovik {

namespace {

void writeStandardError(std::string_view bytes)
{
    if (bytes.empty())
        return;
    [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, bytes.data(), bytes.size());
}

} // namespace

void writeReportLine(std::string_view value)
{
    writeStandardError(value);
    writeStandardError("\n");
}

void writeFailureReport(const Error& error)
{
    std::string report = "panic: " + error.text + "\n\n";
    report += "at ";
    report += error.where.function_name();
    report += "\n\t";
    report += error.where.file_name();
    report += ':';
    report += std::to_string(error.where.line());
    report += '\n';
    writeStandardError(report);
}

} // namespace tovik
