#include "photograph.hpp"

#include "read_file.hpp"
#include "system_calls.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace tovik {

ErrorOr<std::optional<Photograph>> examinePhotograph(const std::string& path)
{
    struct stat st;
    auto file = openRegularFile(path, st);
    // Missing, unreadable or a folder: the library's error names it better
    // when it tries. What is not a regular file never reaches it.
    if (!file && file.error().systemError != 0)
        return std::nullopt;
    if (!file)
        return std::unexpected(file.error());
    if (st.st_size > photographCap)
        return std::unexpected(Error::fromErrno("read", path, EFBIG));
    Hash128 hash = TRY(hashFile(file->get(), photographCap, path));
    return Photograph{std::move(*file), hash};
}

namespace {

// The file's bytes by offset, read a block at a time: a JPEG of tiny
// segments must not cost a read for each.
class ByteReader {
public:
    explicit ByteReader(int fd)
        : m_fd(fd)
    {
    }

    // The byte at `offset`, or -1 past the end or on a read error.
    int at(off_t offset)
    {
        if (!load(offset))
            return -1;
        return m_block[static_cast<size_t>(offset - m_start)];
    }

    // The offset of the first 0xFF at or after `offset`, or -1.
    off_t nextMarkerByte(off_t offset)
    {
        while (load(offset)) {
            const unsigned char* from = m_block.data() + (offset - m_start);
            const size_t left = static_cast<size_t>(m_start + m_size - offset);
            if (const void* found = std::memchr(from, 0xFF, left))
                return offset + (static_cast<const unsigned char*>(found) - from);
            offset += static_cast<off_t>(left);
        }
        return -1;
    }

private:
    bool load(off_t offset)
    {
        if (offset >= m_start && offset < m_start + m_size)
            return true;
        m_start = offset;
        auto count = system::pread(m_fd, {reinterpret_cast<char*>(m_block.data()), m_block.size()}, offset, {});
        m_size = count ? static_cast<off_t>(*count) : 0;
        return m_size > 0;
    }

    int m_fd;
    std::array<unsigned char, 64 * 1024> m_block{};
    off_t m_start = 0;
    off_t m_size = 0;
};

} // namespace

JpegMetadata jpegMetadata(int fd)
{
    JpegMetadata metadata;
    ByteReader bytes(fd);
    if (bytes.at(0) != 0xFF || bytes.at(1) != 0xD8)
        return metadata;
    constexpr char iccSignature[] = "ICC_PROFILE";       // and its zero byte
    constexpr off_t iccHeader = sizeof iccSignature + 2; // then sequence number and count
    // Segments stand before the first scan and between scans; the data of a
    // scan holds no 0xFF but before a zero byte or a restart marker. So every
    // other 0xFF starts a marker, which is what the decoder finds too.
    for (off_t at = bytes.nextMarkerByte(2); at >= 0 && at < photographCap;) {
        int marker = bytes.at(at + 1);
        if (marker < 0 || marker == 0xD9) // the end of the image
            break;
        // Stuffed zero bytes and restart markers in scan data, fill bytes
        // before a marker's code, and markers without a segment.
        if (marker == 0x00 || marker == 0xFF || marker == 0x01 || marker == 0xD8 ||
            (marker >= 0xD0 && marker <= 0xD7)) {
            at = bytes.nextMarkerByte(at + (marker == 0xFF ? 1 : 2));
            continue;
        }
        int high = bytes.at(at + 2), low = bytes.at(at + 3);
        if (high < 0 || low < 0)
            break;
        const off_t length = high * 256 + low; // its own two bytes included
        if (length < 2)
            break;
        const off_t payload = at + 4, payloadSize = length - 2;
        if (marker == 0xFE)
            metadata.comments += static_cast<size_t>(payloadSize);
        if (marker == 0xE2 && payloadSize > iccHeader) {
            bool isIcc = true;
            for (off_t i = 0; i < static_cast<off_t>(sizeof iccSignature) && isIcc; ++i)
                isIcc = bytes.at(payload + i) == static_cast<unsigned char>(iccSignature[i]);
            if (isIcc)
                metadata.colourProfile += static_cast<size_t>(payloadSize - iccHeader);
        }
        at = bytes.nextMarkerByte(payload + payloadSize);
    }
    return metadata;
}

} // namespace tovik
