// What the board tests of the wallpaper share: the lines the sample board's
// run draws, where they stand on a photograph of any size and how a person
// sees them there, and how a run that fails after its report ends.
#pragma once

#include "image.hpp"
#include "photographs.hpp"
#include "simulated_board.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

namespace tovik::test {

inline const std::string sampleBootLine = "ОС загружена с eMMC (HS200 | 200 MHz)";

// The six lines the sample board's run draws, as the library is to receive them.
inline Lines sampleLines()
{
    std::string release = kernelReleaseField();
    release.resize(release.find('\0'));
    return {"Версия ядра: " + release,
            "Версия прошивки: 1.4.2\n",
            "Максимальная частота процессора: 1.8 GHz",
            "Вариант распиновки: TVK-40 rev B\n",
            sampleBootLine,
            "Аппаратное ускорение: включено"};
}

// The sample board's whole report, then the failure report: `text`, with a
// trace into `function` of `file`.
inline void expectFailureAfterReport(const std::string& standardError, const std::string& text,
                                     const std::string& function, const std::string& file)
{
    expectFailureReport(standardError, sampleReport(sampleBootLine), text, function, file);
}

inline constexpr Rgb lilac = {0xCB, 0xC4, 0xE3}, green = {0x55, 0xC0, 0x1A};

inline int distance(Rgb a, Rgb b) { return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]); }

// The text column as the layout puts it on a wallpaper of `width` x
// `height`: designed for 1920x1080 (x = 1470, baselines from 200 down by
// 26, 16 pixels), it keeps that place and size in the part of the
// wallpaper a 16:9 screen filled with it shows, the largest centred 16:9
// rectangle.
struct Column {
    double x, firstBaseline, spacing, fontSize;
    double shownRight; // where the part a 16:9 screen shows ends, across
};

inline Column columnFor(size_t width, size_t height)
{
    const auto w = static_cast<double>(width), h = static_cast<double>(height);
    const double shownWidth = std::min(w, h * 16 / 9), shownHeight = shownWidth * 9 / 16;
    const double left = (w - shownWidth) / 2, top = (h - shownHeight) / 2;
    const double scale = shownWidth / 1920;
    return {left + 1470 * scale, top + 200 * scale, 26 * scale, 16 * scale, left + shownWidth};
}

inline constexpr int coreDistance = 6;

// What a person sees of each line, where its glyphs are (from three
// quarters of the font's size above its baseline down to the baseline, right
// of a little before the column's start): its ink, the pixels nearer a line
// colour than the photograph beside the column on that row, in whichever of
// the two colours; its glyphs' cores, the pixels within `coreDistance` of
// either colour; the nearest any comes to the line's own colour; and where
// the first and last ink is.
struct LineReading {
    size_t lilac = 0, green = 0;
    size_t lilacCore = 0, greenCore = 0;
    int nearestLilac = 765, nearestGreen = 765;
    size_t firstX = SIZE_MAX, lastX = 0;
};

inline std::array<LineReading, 6> readColumn(const Pixels& pixels, const Column& column)
{
    std::array<LineReading, 6> lines;
    const auto left = static_cast<size_t>(std::max(0.0, column.x - 6));
    for (size_t i = 0; i < lines.size(); ++i) {
        const double baseline = column.firstBaseline + column.spacing * static_cast<double>(i);
        const auto top = static_cast<size_t>(std::max(0.0, baseline - 0.75 * column.fontSize));
        const size_t bottom = std::min(pixels.height - 1, static_cast<size_t>(baseline));
        LineReading& line = lines[i];
        for (size_t y = top; y <= bottom; ++y) {
            const Rgb beside = pixels.at(left, y);
            for (size_t x = left; x < pixels.width; ++x) {
                const Rgb seen = pixels.at(x, y);
                const int toLilac = distance(seen, lilac), toGreen = distance(seen, green);
                const int toPhoto = distance(seen, beside);
                line.nearestLilac = std::min(line.nearestLilac, toLilac);
                line.nearestGreen = std::min(line.nearestGreen, toGreen);
                const bool isLilac = 2 * toLilac < toPhoto, isGreen = 2 * toGreen < toPhoto;
                line.lilac += isLilac;
                line.green += isGreen;
                line.lilacCore += toLilac <= coreDistance;
                line.greenCore += toGreen <= coreDistance;
                if (isLilac || isGreen) {
                    line.firstX = std::min(line.firstX, x);
                    line.lastX = std::max(line.lastX, x);
                }
            }
        }
    }
    return lines;
}

// The six lines are there, each whole and in its colour: five lilac and the
// last green, each starting at the column's x and ending inside the part of
// the wallpaper a 16:9 screen shows. Glyphs of 10 pixels and more show their
// colour, their cores (at least half as many pixels as a line's least ink)
// within `coreDistance` of it, where the wallpaper keeps every colour at full
// resolution and at a quality fit for text; smaller ones are strokes of a
// pixel or two that the photograph shows through.
inline void expectColumn(const Pixels& pixels)
{
    const Column column = columnFor(pixels.width, pixels.height);
    const std::array<LineReading, 6> lines = readColumn(pixels, column);
    const double scale = column.fontSize / 16;
    const auto enough = static_cast<size_t>(std::max(3.0, 40 * scale * scale));
    const int nearEnough = column.fontSize >= 10 ? 40 : 120;
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i + 1));
        const LineReading& line = lines[i];
        EXPECT_GE(i < 5 ? line.lilac : line.green, enough);
        EXPECT_EQ(i < 5 ? line.green : line.lilac, 0u);
        EXPECT_LT(i < 5 ? line.nearestLilac : line.nearestGreen, nearEnough);
        if (column.fontSize >= 10) {
            EXPECT_GE(i < 5 ? line.lilacCore : line.greenCore, enough / 2);
        }
        EXPECT_GE(static_cast<double>(line.firstX), column.x - 1);
        EXPECT_LE(static_cast<double>(line.firstX), column.x + 3 * scale + 2);
        EXPECT_LT(static_cast<double>(line.lastX) + 1, column.shownRight);
    }
}

} // namespace tovik::test
