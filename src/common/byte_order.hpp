// Unsigned numbers as file formats keep them: one to eight bytes, the most
// significant first (big-endian: JPEG, PNG, a TIFF that starts "MM") or
// last (little-endian: WebP, a TIFF that starts "II"). The photograph's
// readers and the record's segments read and write them here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovik {

enum class ByteOrder { bigEndian, littleEndian };

// The byte at `at`, which must be there.
inline unsigned byteAt(std::string_view bytes, size_t at) { return static_cast<unsigned char>(bytes[at]); }

// The `size` bytes at `at` as a number; nothing where they run past the end.
std::optional<uint64_t> numberAt(std::string_view bytes, size_t at, size_t size, ByteOrder order);

// Writes `value` as the `size` bytes at `at`, which must be there.
void putNumber(std::string& bytes, size_t at, size_t size, uint64_t value, ByteOrder order);

// Adds `value` as `size` bytes at the end.
void appendNumber(std::string& bytes, size_t size, uint64_t value, ByteOrder order);

} // namespace tovik
