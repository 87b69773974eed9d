/*
 * Reads and writes unsigned numbers of a given width inside byte strings; both directions share
 * one mapping from significance to position, so they agree in either byte order.
 */
#include "common/byte_order.hpp"

namespace tovik {

namespace {

// Where the `i`th most significant of `size` bytes goes.
size_t place(size_t i, size_t size, ByteOrder order) { return order == ByteOrder::bigEndian ? i : size - 1 - i; }

} // namespace

std::optional<uint64_t> numberAt(std::string_view bytes, size_t at, size_t size, ByteOrder order)
{
    // Subtracting after the first test cannot wrap, where adding the two could.
    if (at > bytes.size() || size > bytes.size() - at)
        return std::nullopt;
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i)
        value = value << 8 | byteAt(bytes, at + place(i, size, order));
    return value;
}

void putNumber(std::string& bytes, size_t at, size_t size, uint64_t value, ByteOrder order)
{
    // Runs from the least significant byte up; higher bits that do not fit are dropped.
    for (size_t i = size; i-- > 0; value >>= 8)
        bytes[at + place(i, size, order)] = static_cast<char>(value & 255);
}

void appendNumber(std::string& bytes, size_t size, uint64_t value, ByteOrder order)
{
    bytes.resize(bytes.size() + size);
    putNumber(bytes, bytes.size() - size, size, value, order);
}

} // namespace tovik
