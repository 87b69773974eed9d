#include "photograph.hpp"

#include "read_file.hpp"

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
        if (offset < m_start || offset >= m_start + m_size) {
            m_start = offset;
            ssize_t count;
            do
                count = ::pread(m_fd, m_block.data(), m_block.size(), offset);
            while (count < 0 && errno == EINTR);
            m_size = count > 0 ? count : 0;
            if (m_size == 0)
                return -1;
        }
        return m_block[static_cast<size_t>(offset - m_start)];
    }

private:
    int m_fd;
    std::array<unsigned char, 64 * 1024> m_block{};
    off_t m_start = 0;
    off_t m_size = 0;
};

} // namespace

size_t jpegColourProfileSize(int fd)
{
    ByteReader bytes(fd);
    if (bytes.at(0) != 0xFF || bytes.at(1) != 0xD8)
        return 0;
    constexpr char iccSignature[] = "ICC_PROFILE";       // and its zero byte
    constexpr off_t iccHeader = sizeof iccSignature + 2; // then sequence number and count
    size_t total = 0;
    // Within the photograph's size cap, each step moves on by a byte at least.
    for (off_t at = 2; at < photographCap;) {
        // As the decoder does, bytes between segments are skipped up to the
        // next marker, and fill bytes before a marker's code.
        int byte = bytes.at(at);
        if (byte < 0)
            break;
        if (byte != 0xFF) {
            ++at;
            continue;
        }
        int marker = bytes.at(at + 1);
        if (marker < 0 || marker == 0xDA || marker == 0xD9) // start of scan, end of image
            break;
        if (marker == 0xFF || marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += marker == 0xFF ? 1 : 2;
            continue;
        }
        int high = bytes.at(at + 2), low = bytes.at(at + 3);
        if (high < 0 || low < 0)
            break;
        const off_t length = high * 256 + low; // its own two bytes included
        if (length < 2)
            break;
        const off_t payload = at + 4, payloadSize = length - 2;
        if (marker == 0xE2 && payloadSize > iccHeader) {
            bool isIcc = true;
            for (off_t i = 0; i < static_cast<off_t>(sizeof iccSignature) && isIcc; ++i)
                isIcc = bytes.at(payload + i) == static_cast<unsigned char>(iccSignature[i]);
            if (isIcc)
                total += static_cast<size_t>(payloadSize - iccHeader);
        }
        at = payload + payloadSize;
    }
    return total;
}

} // namespace tovik
