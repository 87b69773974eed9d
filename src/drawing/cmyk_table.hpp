// A CMYK photograph's colour profile applied as a table: Little CMS's own
// transform sampled on its 17-point grid, and interpolated between the
// samples as Little CMS interpolates its own (tetrahedral in three inks,
// linear in the fourth). Little CMS's own transform of 8-bit CMYK costs some
// 640 instructions a pixel, more than all the rest of a drawing of a 4K
// photograph; this one under half of that, within a step of its colours.
#pragma once

#include <array>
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

    // Where an 8-bit ink amount falls among the nodes, in Little CMS's fixed
    // point: the node below (as its offset in the table), how far on towards
    // the next (0 to 65535), and the next node's offset from it (0 on the
    // last node, where the last value falls).
    struct Place {
        int offset;
        int rest;
        int next;
    };

private:
    static constexpr int nodes = 17;
    std::vector<uint16_t> m_rgb;                    // three a node, the first ink's nodes the furthest apart
    std::array<std::array<Place, 256>, 4> m_places; // for each ink, each amount
};

} // namespace tovik
