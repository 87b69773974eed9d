// Which medium the system booted from, with the MMC host's bus timing and
// clock where the kernel reports them.
#pragma once

#include "board_facts.hpp"
#include "error.hpp"
#include "mmc_report.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace tovik {

// Never fails: anything that goes wrong falls back to a fixed text.
// `meanwhile`, when given, is called once in any case: while findmnt runs,
// or before the fixed text where findmnt could not be started.
TovikBootSource getBootSourceText(const std::function<void()>& meanwhile = {});

// `label`, or "label (timing | clock)" when the host's report has both.
std::string formatBootSourceText(std::string_view label, std::string_view mmcDevice);

// Reads the kernel's report of MMC host `mmcDevice` ("mmc0", "mmc1").
ErrorOr<MMCIOS> readMMCIOS(std::string_view mmcDevice);

} // namespace tovik
