// The libFuzzer entry point of every fuzz target, built once per target:
// FUZZ_TARGET names the target of checks.hpp that the build runs
// (scripts/fuzz passes -DFUZZ_TARGET=mmc_clock and so on).
#include "checks.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#ifndef FUZZ_TARGET
#error "FUZZ_TARGET must name a target of checks.hpp, e.g. -DFUZZ_TARGET=mmc_clock"
#endif

#define TOVIK_FUZZ_TEXT(name) #name
#define TOVIK_FUZZ_NAME(name) TOVIK_FUZZ_TEXT(name)

namespace {

constexpr const tovik::fuzz::Target* target = tovik::fuzz::findTarget(TOVIK_FUZZ_NAME(FUZZ_TARGET));
static_assert(target != nullptr, "FUZZ_TARGET names no target of checks.hpp");

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (std::string broken = target->check(input); !broken.empty()) {
        std::fprintf(stderr, "%s: %s\n", target->name, broken.c_str());
        std::abort();
    }
    return 0;
}
