#include "drawing/cmyk_table.hpp"

#include <lcms2.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tovik {

namespace {

using Place = CmykTable::Place;

constexpr int strideK = 3, strideY = strideK * 17, strideM = strideY * 17, strideC = strideM * 17;

Place placeOf(int value, int stride)
{
    const int sixteen = value * 257;
    const int scaled = sixteen * 16;
    const int fixed = scaled + (scaled + 0x7FFF) / 0xFFFF;
    return {(fixed >> 16) * stride, fixed & 0xFFFF, sixteen == 0xFFFF ? 0 : stride};
}

// In 64 bits: a step of 65535 times a rest of 65535 is past an int.
int blend(int low, int high, int rest) { return low + static_cast<int>((int64_t{high - low} * rest + 0x8000) >> 16); }

// The tetrahedron of the cube that a point falls in, by how far it lies
// along each of the three inks after the first, as the path through it from
// the cube's low corner to its high one: the corners' offsets from the low
// corner, and how far along each of the path's three steps the point lies.
// Found once a pixel, for all three colours and both slabs.
struct Tetrahedron {
    int corner[3];
    int rest[3];
};

Tetrahedron tetrahedronOf(const Place& m, const Place& y, const Place& k)
{
    const int rx = m.rest, ry = y.rest, rz = k.rest;
    const int X = m.next, Y = y.next, Z = k.next;
    if (rx >= ry && ry >= rz)
        return {{X, X + Y, X + Y + Z}, {rx, ry, rz}};
    if (rx >= rz && rz >= ry)
        return {{X, X + Z, X + Y + Z}, {rx, rz, ry}};
    if (rz >= rx && rx >= ry)
        return {{Z, X + Z, X + Y + Z}, {rz, rx, ry}};
    if (ry >= rx && rx >= rz)
        return {{Y, X + Y, X + Y + Z}, {ry, rx, rz}};
    if (ry >= rz && rz >= rx)
        return {{Y, Y + Z, X + Y + Z}, {ry, rz, rx}};
    return {{Z, Y + Z, X + Y + Z}, {rz, ry, rx}};
}

// Tetrahedral interpolation of one colour in the slab of the table at
// `base`, in Little CMS's fixed point (in 64 bits: a step of 65535 times a
// rest of 65535 is past an int). The same three products Little CMS sums.
inline int tetrahedral(const uint16_t* base, const Tetrahedron& t)
{
    const int low = base[0], first = base[t.corner[0]], second = base[t.corner[1]], high = base[t.corner[2]];
    const int64_t sum = int64_t{first - low} * t.rest[0] + int64_t{second - first} * t.rest[1] +
        int64_t{high - second} * t.rest[2] + 0x8001;
    return low + static_cast<int>((sum + (sum >> 16)) >> 16);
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
    const int strides[] = {strideC, strideM, strideY, strideK};
    for (int ink = 0; ink < 4; ++ink)
        for (int value = 0; value < 256; ++value)
            m_places[ink][value] = placeOf(value, strides[ink]);
}

void CmykTable::convert(const uint8_t* cmyk, uint8_t* rgb, size_t count) const
{
    for (size_t i = 0; i < count; ++i, cmyk += 4, rgb += 3) {
        // Neighbours in a photograph are often the same colour.
        if (i > 0 && std::memcmp(cmyk, cmyk - 4, 4) == 0) {
            std::memcpy(rgb, rgb - 3, 3);
            continue;
        }
        const Place& c = m_places[0][cmyk[0]];
        const Place& m = m_places[1][cmyk[1]];
        const Place& y = m_places[2][cmyk[2]];
        const Place& k = m_places[3][cmyk[3]];
        const uint16_t* low = m_rgb.data() + c.offset + m.offset + y.offset + k.offset;
        const Tetrahedron t = tetrahedronOf(m, y, k);
        for (int channel = 0; channel < 3; ++channel) {
            const int first = tetrahedral(low + channel, t);
            const int second = tetrahedral(low + c.next + channel, t);
            const int value = blend(first, second, c.rest);
            // As Little CMS takes 16 bits to 8.
            rgb[channel] = static_cast<uint8_t>((static_cast<uint32_t>(value) * 65281u + 8388608u) >> 24);
        }
    }
}

} // namespace tovik
