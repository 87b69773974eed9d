// The board facts, each its own kind of byte text so that each carries its
// own label, and where the gathered ones come from.
#pragma once

#include "common/error.hpp"

#include <span>
#include <string>

namespace tovik {

struct TovikVersion {
    std::string value;
    std::string String() const;
};

struct TovikFreq {
    std::string value;
    std::string String() const;
};

struct TovikPinout {
    std::string value;
    std::string String() const;
};

struct TovikKernelRelease {
    std::string value; // always 65 bytes: the release padded with zero bytes
    std::string String() const;
};

// Carries its own wording, so it has no label.
struct TovikBootSource {
    std::string value;
};

// The five facts a run gathers, as it draws them.
struct BoardFacts {
    TovikKernelRelease kernelRelease;
    TovikVersion version;
    TovikFreq freq;
    TovikPinout pinout;
    TovikBootSource bootSource;
};

// All 65 bytes of the kernel's release field, zero padding included.
std::string byte2string(std::span<const char, 65> field);

ErrorOr<TovikKernelRelease> readKernelRelease();

} // namespace tovik
