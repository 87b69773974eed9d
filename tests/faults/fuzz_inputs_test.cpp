// The fuzz targets' seeds and every input a fuzz run ever failed on
// (fuzz/regressions/TARGET/), replayed through the same checks with the
// ordinary build, so that a finding stays fixed.
#include "checks.hpp"
#include "simulated_board.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using tovik::fuzz::Target;

class FuzzInputs : public testing::TestWithParam<Target> {};

TEST_P(FuzzInputs, HoldEveryRule)
{
    int replayed = 0;
    for (const char* kind : {"seeds", "regressions"}) {
        fs::path folder = fs::path(TOVIK_SOURCE_DIR) / "fuzz" / kind / GetParam().name;
        if (!fs::is_directory(folder))
            continue;
        for (const auto& entry : fs::directory_iterator(folder)) {
            EXPECT_EQ(GetParam().check(tovik::test::readBytes(entry.path())), "") << entry.path();
            ++replayed;
        }
    }
    EXPECT_GT(replayed, 0) << "no seeds for " << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzInputs, testing::ValuesIn(tovik::fuzz::targets),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
