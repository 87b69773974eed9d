// A CMYK photograph's colour profile applied as a table: Little CMS's own
// transform sampled on its 17-point grid, and interpolated between the
// samples as Little CMS interpolates its own (tetrahedral in three inks,
// linear in the fourth). Little CMS's generic four-channel interpolation
// costs some 500 instructions a pixel, ten times the rest of a drawing of a
// 4K photograph; this one a fifth of that, within a step of its colours.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tovik {

class CmykTable {
public:
    // Samples `transform`, a Little CMS transform from 16-bit CMYK to 16-bit
    // RGB, at every node of the grid.
    explicit CmykTable(void* transform);

    // `count` pixels of 8-bit CMYK (ink amounts, 0 none) into 8-bit RGB.
    void convert(const uint8_t* cmyk, uint8_t* rgb, size_t count) const;

private:
    static constexpr int nodes = 17;
    std::vector<uint16_t> m_rgb; // three a node, the first ink's nodes the furthest apart
};

} // namespace tovik
