#include "boot/facts_picture.hpp"

#include "common/settings.hpp"

#include <string_view>

namespace tovik {

namespace {

// The library takes zero-terminated text: a line ends at its first zero
// byte (the kernel release's padding, a device-tree terminator).
std::string asDrawn(std::string text)
{
    text.resize(std::string_view(text.c_str()).size());
    return text;
}

} // namespace

Picture pictureOf(const BoardFacts& facts)
{
    return {
        .font = "Arial-Bold",
        .fontSize = 16,
        .antialias = true,
        .x = 1470,
        .lines = {{
            {asDrawn(facts.kernelRelease.String()), 200, primaryColor},
            {asDrawn(facts.version.String()), 226, primaryColor},
            {asDrawn(facts.freq.String()), 252, primaryColor},
            {asDrawn(facts.pinout.String()), 278, primaryColor},
            {asDrawn(facts.bootSource.value), 304, primaryColor},
            {"Аппаратное ускорение: включено", 330, greenColor},
        }},
    };
}

} // namespace tovik
