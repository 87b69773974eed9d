// Draws the sample wallpaper photograph: a dusk landscape with layered
// ridges, a glow and film grain, so that JPEG sees what it sees in a real
// photo. Fully deterministic: the same size gives the same bytes.
//
//   make-sample-photo WIDTH HEIGHT OUTPUT.jpg

#include "drawing/magick_api.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Each xor-shift and each odd multiplication can be undone modulo 2^32, so distinct inputs keep
// distinct results. Zero maps to zero.
uint32_t hash(uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// The product wraps and is taken before the xor with the seed. The low 16 bits of the hash,
// divided by 65535, give a repeatable value from 0 to 1, both included.
double lattice(int i, uint32_t seed)
{
    return (hash(static_cast<uint32_t>(i) * 2654435761U ^ seed) & 0xffff) / 65535.0;
}

// 1-D value noise with smooth interpolation, summed over octaves.
double ridgeNoise(double x, uint32_t seed)
{
    double sum = 0, amplitude = 1, total = 0;
    for (int octave = 0; octave < 6; ++octave) {
        int i = static_cast<int>(std::floor(x));
        double f = x - i;
        // The weight has zero slope at both ends, so neighbouring cells join without a kink: f =
        // 0.25 gives 0.0625 * 2.5 = 0.15625.
        double t = f * f * (3 - 2 * f);
        sum += amplitude * (lattice(i, seed + octave) * (1 - t) + lattice(i + 1, seed + octave) * t);
        total += amplitude;
        amplitude *= 0.5;
        // A factor slightly off 2 keeps the lattice points of successive octaves from lining up at
        // every whole x.
        x *= 2.03;
    }
    // Dividing by the summed amplitudes, 1.96875 for six octaves, keeps the result within 0 to 1.
    return sum / total;
}

double mix(double a, double b, double t) { return a + (b - a) * t; }

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT OUTPUT.jpg\n", argv[0]);
        return 64;
    }
    // atoi gives 0 for text without a leading number, which the check below then rejects.
    const int width = std::atoi(argv[1]);
    const int height = std::atoi(argv[2]);
    if (width <= 0 || height <= 0)
        return 64;

    struct Layer {
        double base, range, scale;
        double r, g, b;
        uint32_t seed;
    };
    // Ordered from far to near, as later layers paint over earlier ones. A ridge line lies between
    // base - range and base: 0.35 to 0.55 of the height for the first.
    const Layer layers[] = {
        {0.55, 0.20, 3.0, 92, 70, 120, 11},
        {0.66, 0.16, 5.0, 60, 44, 88, 23},
        {0.78, 0.12, 8.0, 34, 26, 56, 37},
        {0.90, 0.08, 13.0, 16, 14, 30, 41},
    };

    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 3);
    uint32_t grain = 12345;
    for (int y = 0; y < height; ++y) {
        double v = static_cast<double>(y) / height;
        for (int x = 0; x < width; ++x) {
            double u = static_cast<double>(x) / width;
            // Dusk sky: deep blue above, warm towards the horizon, a glow left of centre.
            double r = mix(28, 238, std::pow(v, 1.6)), g = mix(30, 140, std::pow(v, 1.8)), b = mix(84, 120, v);
            // Scaling by the aspect ratio measures both distances in image heights, so the glow
            // stays round.
            double dx = (u - 0.32) * width / height, dy = v - 0.5;
            double glow = std::exp(-(dx * dx + dy * dy) * 18);
            r += 80 * glow, g += 60 * glow, b += 30 * glow;
            for (const Layer& layer : layers) {
                double ridge = layer.base - layer.range * ridgeNoise(u * layer.scale, layer.seed);
                if (v > ridge) {
                    // The shade runs from 1.3 to 0.7 of the layer's colour and settles a quarter
                    // of the image height below the ridge.
                    double depth = std::min(1.0, (v - ridge) * 4);
                    r = mix(layer.r * 1.3, layer.r * 0.7, depth);
                    g = mix(layer.g * 1.3, layer.g * 0.7, depth);
                    b = mix(layer.b * 1.3, layer.b * 0.7, depth);
                }
            }
            // The state advances once per pixel, so the loop order is part of what fixes the
            // output.
            grain = grain * 1664525U + 1013904223U;
            // One offset from -5 to 5 serves all three channels.
            double noise = ((grain >> 24) / 255.0 - 0.5) * 10;
            size_t at = (static_cast<size_t>(y) * width + x) * 3;
            // Clamping comes first because converting an out-of-range double to unsigned char is
            // undefined.
            pixels[at] = static_cast<unsigned char>(std::clamp(r + noise, 0.0, 255.0));
            pixels[at + 1] = static_cast<unsigned char>(std::clamp(g + noise, 0.0, 255.0));
            pixels[at + 2] = static_cast<unsigned char>(std::clamp(b + noise, 0.0, 255.0));
        }
    }

    MagickWandGenesis();
    MagickWand* wand = NewMagickWand();
    PixelWand* black = NewPixelWand();
    PixelSetColor(black, "black");
    bool ok = MagickNewImage(wand, width, height, black) != MagickFalse &&
        MagickImportImagePixels(wand, 0, 0, width, height, "RGB", CharPixel, pixels.data()) != MagickFalse &&
        MagickSetImageFormat(wand, "JPEG") != MagickFalse &&
        MagickSetImageCompressionQuality(wand, 90) != MagickFalse && MagickStripImage(wand) != MagickFalse &&
        MagickWriteImage(wand, argv[3]) != MagickFalse;
    // The message has to be fetched while the wand still exists.
    if (!ok) {
        ExceptionType kind;
        char* description = MagickGetException(wand, &kind);
        std::fprintf(stderr, "make-sample-photo: %s\n", description ? description : "failed");
        MagickRelinquishMemory(description);
    }
    DestroyPixelWand(black);
    DestroyMagickWand(wand);
    MagickWandTerminus();
    return ok ? 0 : 1;
}
