#include "drawing/cmyk_table.hpp"

#include <lcms2.h>

#include <array>
#include <cstdint>
#include <cmath>

namespace tovik {

namespace {

constexpr int strideK = 3, strideY = strideK * 17, strideM = strideY * 17, strideC = strideM * 17;

// Where an 8-bit value falls among the nodes, in Little CMS's fixed point:
// the node below, and how far on towards the next (0 to 65535). The last
// value falls on the last node.
struct Place {
    int node;
    int rest;
    int next; // the next node's offset in the table, 0 on the last node
};

Place placeOf(uint8_t value, int stride)
{
    const int sixteen = value * 257;
    const int scaled = sixteen * 16;
    const int fixed = scaled + (scaled + 0x7FFF) / 0xFFFF;
    return {fixed >> 16, fixed & 0xFFFF, sixteen == 0xFFFF ? 0 : stride};
}

// In 64 bits: a step of 65535 times a rest of 65535 is past an int.
int blend(int low, int high, int rest) { return low + static_cast<int>((int64_t{high - low} * rest + 0x8000) >> 16); }

// The tetrahedron of the cube that a point falls in, by how far it lies
// along each of the three inks after the first: each of the three steps of
// the interpolation is the table at one corner less the table at another,
// corners given as offsets from the cube's low corner. Found once a pixel,
// for all three colours and both slabs.
struct Tetrahedron {
    int from[3], to[3];
};

Tetrahedron tetrahedronOf(const Place& m, const Place& y, const Place& k)
{
    const int rx = m.rest, ry = y.rest, rz = k.rest;
    const int X = m.next, Y = y.next, Z = k.next;
    if (rx >= ry && ry >= rz)
        return {{0, X, X + Y}, {X, X + Y, X + Y + Z}};
    if (rx >= rz && rz >= ry)
        return {{0, X + Z, X}, {X, X + Y + Z, X + Z}};
    if (rz >= rx && rx >= ry)
        return {{Z, X + Z, 0}, {X + Z, X + Y + Z, Z}};
    if (ry >= rx && rx >= rz)
        return {{Y, 0, X + Y}, {X + Y, Y, X + Y + Z}};
    if (ry >= rz && rz >= rx)
        return {{Y + Z, 0, Y}, {X + Y + Z, Y, Y + Z}};
    return {{Y + Z, Z, 0}, {X + Y + Z, Y + Z, Z}};
}

// Tetrahedral interpolation in the slab of the table at `base`, for each of
// the three colours, in Little CMS's fixed point (in 64 bits: a step of
// 65535 times a rest of 65535 is past an int).
void tetrahedral(const uint16_t* base, const Tetrahedron& t, const Place& m, const Place& y, const Place& k, int out[3])
{
    for (int channel = 0; channel < 3; ++channel, ++base) {
        const int64_t sum = int64_t{base[t.to[0]] - base[t.from[0]]} * m.rest +
            int64_t{base[t.to[1]] - base[t.from[1]]} * y.rest + int64_t{base[t.to[2]] - base[t.from[2]]} * k.rest +
            0x8001;
        out[channel] = base[0] + static_cast<int>((sum + (sum >> 16)) >> 16);
    }
}

} // namespace

CmykTable::CmykTable(void* transform)
    : m_rgb(nodes * nodes * nodes * nodes * 3)
{
    std::vector<uint16_t> cmyk;
    cmyk.reserve(nodes * nodes * nodes * nodes * 4);
    std::array<uint16_t, nodes> node;
    for (int i = 0; i < nodes; ++i)
        node[i] = static_cast<uint16_t>(std::floor(i * 65535.0 / (nodes - 1) + 0.5));
    for (int c = 0; c < nodes; ++c)
        for (int m = 0; m < nodes; ++m)
            for (int y = 0; y < nodes; ++y)
                for (int k = 0; k < nodes; ++k)
                    cmyk.insert(cmyk.end(), {node[c], node[m], node[y], node[k]});
    cmsDoTransform(transform, cmyk.data(), m_rgb.data(), nodes * nodes * nodes * nodes);
}

void CmykTable::convert(const uint8_t* cmyk, uint8_t* rgb, size_t count) const
{
    for (size_t i = 0; i < count; ++i, cmyk += 4, rgb += 3) {
        const Place c = placeOf(cmyk[0], strideC), m = placeOf(cmyk[1], strideM), y = placeOf(cmyk[2], strideY),
                    k = placeOf(cmyk[3], strideK);
        const uint16_t* low = m_rgb.data() + c.node * strideC + m.node * strideM + y.node * strideY + k.node * strideK;
        const Tetrahedron t = tetrahedronOf(m, y, k);
        int first[3], second[3];
        tetrahedral(low, t, m, y, k, first);
        tetrahedral(low + c.next, t, m, y, k, second);
        for (int channel = 0; channel < 3; ++channel) {
            const int value = blend(first[channel], second[channel], c.rest);
            // As Little CMS takes 16 bits to 8.
            rgb[channel] = static_cast<uint8_t>((static_cast<uint32_t>(value) * 65281u + 8388608u) >> 24);
        }
    }
}

} // namespace tovik
