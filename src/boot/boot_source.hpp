// Which medium the system booted from, with the MMC host's bus timing and
// clock where the kernel reports them.
#pragma once

#include "boot/board_facts.hpp"
#include "boot/child_process.hpp"
#include "boot/mmc_report.hpp"
#include "common/error.hpp"

#include <string>
#include <string_view>

namespace tovik {

// The boot medium being found: findmnt started, not yet waited for.
class BootSourceQuery {
public:
    // Waits for findmnt (within its bounds) and describes the medium. Never
    // fails: anything that goes wrong falls back to a fixed text.
    TovikBootSource wait() &&;

private:
    friend BootSourceQuery startBootSourceQuery();
    explicit BootSourceQuery(ErrorOr<StartedChild> findmnt);
    ErrorOr<StartedChild> m_findmnt;
};

// Starts findmnt and returns at once: at a cold boot it spends most of its
// start waiting for the disk, and the run has work of its own meanwhile.
BootSourceQuery startBootSourceQuery();

// `label`, or "label (timing | clock)" when the host's report has both.
std::string formatBootSourceText(std::string_view label, std::string_view mmcDevice);

// Reads the kernel's report of MMC host `mmcDevice` ("mmc0", "mmc1").
ErrorOr<MMCIOS> readMMCIOS(std::string_view mmcDevice);

} // namespace tovik
