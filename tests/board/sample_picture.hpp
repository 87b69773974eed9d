// What the board tests of the wallpaper share: the lines the sample board's
// run draws, and how a run that fails after its report ends.
#pragma once

#include "image.hpp"
#include "simulated_board.hpp"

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

} // namespace tovik::test
