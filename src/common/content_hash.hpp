// Hashes that tell whether bytes changed: XXH3 with 128 bits, from xxHash.
// Not a defence against someone forging bytes on purpose (who could write
// the wallpaper could write anything), only against accidental sameness.
#pragma once

#include "common/error.hpp"

#include <sys/types.h>

#include <compare>
#include <functional>
#include <optional>
#include <cstdint>
#include <string>
#include <span>
#include <string_view>

namespace tovik {

struct Hash128 {
    uint64_t high = 0;
    uint64_t low = 0;
    auto operator<=>(const Hash128&) const = default;
    // 32 lower-case hex digits, high half first.
    std::string hex() const;
    // 16 bytes, high half first, each half most significant byte first.
    std::string bytes() const;
    static Hash128 fromBytes(std::span<const char, 16> bytes);
};

Hash128 hashBytes(std::string_view bytes);

// The hash of everything left to read from `fd` (a regular file, read from
// its current position), read through one small buffer; `seen`, when given,
// is shown each piece in turn. More than `cap` bytes is "read PATH: file too
// large"; a failed read "read PATH: reason".
ErrorOr<Hash128> hashFile(int fd, off_t cap, const std::string& path,
                          const std::function<void(std::string_view)>& seen = {});

} // namespace tovik
