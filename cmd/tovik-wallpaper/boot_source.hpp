// Which medium the system booted from, with the MMC host's bus timing and
// clock where the kernel reports them.
#pragma once

#include "board_facts.hpp"
#include "error.hpp"

#include <string>
#include <string_view>

namespace tovik {

// Never fails: anything that goes wrong falls back to a fixed text.
TovikBootSource getBootSourceText();

// `label`, or "label (timing | clock)" when the host's report has both.
std::string formatBootSourceText(std::string_view label, std::string_view mmcDevice);

struct MMCIOS {
    std::string timingSpec; // e.g. "HS200"; empty when not reported
    std::string clockMHz;   // e.g. "200 MHz"; empty when not reported
};

// Reads the kernel's report of MMC host `mmcDevice` ("mmc0", "mmc1").
ErrorOr<MMCIOS> readMMCIOS(std::string_view mmcDevice);

// Both take one trimmed line of the report and give an empty text when it
// holds nothing usable.
std::string parseMMCTimingSpec(std::string_view line);
std::string parseMMCClock(std::string_view line);

} // namespace tovik
