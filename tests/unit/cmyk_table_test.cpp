// A CMYK profile applied through the table: every colour within a step of
// what Little CMS's own 8-bit transform of the same profile gives, grid
// nodes, the values between them and both ends of every ink alike.
#include "drawing/cmyk_table.hpp"
#include "simulated_board.hpp"

#include <gtest/gtest.h>

#include <lcms2.h>

#include <cstdlib>
#include <vector>

namespace {

TEST(CmykTable, ConvertsAsLittleCMSDoes)
{
    const std::string press = tovik::test::readBytes("/usr/share/color/icc/ghostscript/default_cmyk.icc");
    cmsHPROFILE from = cmsOpenProfileFromMem(press.data(), static_cast<cmsUInt32Number>(press.size()));
    cmsHPROFILE to = cmsCreate_sRGBProfile();
    ASSERT_TRUE(from && to);
    cmsHTRANSFORM sixteen = cmsCreateTransform(from, TYPE_CMYK_16, to, TYPE_RGB_16, INTENT_PERCEPTUAL, 0);
    cmsHTRANSFORM eight = cmsCreateTransform(from, TYPE_CMYK_8, to, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    ASSERT_TRUE(sixteen && eight);
    const tovik::CmykTable table(sixteen);

    const std::vector<uint8_t> values = {0, 1, 15, 16, 17, 60, 127, 128, 129, 200, 239, 240, 254, 255};
    std::vector<uint8_t> cmyk;
    for (uint8_t c : values)
        for (uint8_t m : values)
            for (uint8_t y : values)
                for (uint8_t k : values)
                    cmyk.insert(cmyk.end(), {c, m, y, k});
    const size_t count = cmyk.size() / 4;
    std::vector<uint8_t> ours(count * 3), theirs(count * 3);
    table.convert(cmyk.data(), ours.data(), count);
    cmsDoTransform(eight, cmyk.data(), theirs.data(), static_cast<cmsUInt32Number>(count));
    int worst = 0;
    for (size_t i = 0; i < ours.size(); ++i)
        worst = std::max(worst, std::abs(int{ours[i]} - int{theirs[i]}));
    EXPECT_LE(worst, 1);

    cmsDeleteTransform(sixteen);
    cmsDeleteTransform(eight);
    cmsCloseProfile(from);
    cmsCloseProfile(to);
}

} // namespace
