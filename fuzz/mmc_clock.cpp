// libFuzzer target: checkClock on arbitrary bytes.
#include "checks.hpp"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string input(reinterpret_cast<const char*>(data), size);
    if (std::string broken = tovik::fuzz::checkClock(input); !broken.empty()) {
        std::fprintf(stderr, "%s\n", broken.c_str());
        // Aborting makes libFuzzer treat the broken rule as a crash and save the input, after the
        // reason reaches stderr.
        std::abort();
    }
    return 0;
}
