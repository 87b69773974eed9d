// The texts that describe the boot medium, read by rule alone: findmnt's
// answer and the kernel's report of an MMC host. Text in, text out, so every
// rule can be tried on any input.
#pragma once

#include <string>
#include <string_view>

namespace tovik {

struct MMCIOS {
    std::string timingSpec; // e.g. "HS200"; empty when not reported
    std::string clockMHz;   // e.g. "200 MHz"; empty when not reported
};

// The two details from the whole text of a host's "ios" report.
MMCIOS parseMMCIOS(std::string_view report);

// Both take one trimmed line of the report and give an empty text when it
// holds nothing usable.
std::string parseMMCTimingSpec(std::string_view line);
std::string parseMMCClock(std::string_view line);

struct Medium {
    std::string_view rootSource; // as findmnt prints it, e.g. "/dev/mmcblk1p1"
    std::string_view label;
    std::string_view mmcDevice; // the MMC host that serves it
};

// The medium whose root source is the whole of findmnt's output once
// trimmed; nullptr for any other output.
const Medium* findMedium(std::string_view findmntOutput);

} // namespace tovik
