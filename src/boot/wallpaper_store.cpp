#include "boot/wallpaper_store.hpp"

#include "boot/record_segments.hpp"
#include "common/call_deadline.hpp"
#include "common/hex.hpp"
#include "common/limits.hpp"
#include "common/read_file.hpp"
#include "common/system_calls.hpp"
#include "common/unique_fd.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace tovik {

namespace {

// The key of the picture a wallpaper shows lives on the wallpaper itself,
// with the hash of the bytes it was written with, so that it never vouches
// for other bytes. The two hashes as bytes, not digits: ext4 keeps a value
// this small in the inode itself, where one of 83 took a block of its own,
// and with it a read from the disk at every cold boot.
constexpr char attributeName[] = "user.tovik-wallpaper.picture";
constexpr std::string_view attributeFormat = "picture-2 ";

std::string attributeValue(Hash128 key, Hash128 content)
{
    return std::string(attributeFormat) + key.bytes() + content.bytes();
}

constexpr int nameAttempts = 16;
constexpr size_t randomBytes = 6;

// The file being written, under a hidden name that every way out except the
// rename removes again (and that the next run sweeps away if a kill or a
// power cut came first). Not an unnamed file (O_TMPFILE): ext4 keeps those on
// its orphan list, whose head is in the super block, so every redraw would
// write the super block twice, and a card that loses power halfway through
// writing it (its two sectors apart) leaves a file system the kernel will
// not mount. A hidden name changes only the folder.
struct TempFile {
    int directory = -1;
    UniqueFd fd;
    std::string name;

    TempFile() = default;
    TempFile(TempFile&& other) noexcept
        : directory(other.directory)
        , fd(std::move(other.fd))
        , name(std::exchange(other.name, {}))
    {
    }
    TempFile& operator=(TempFile&&) = delete;
    ~TempFile()
    {
        if (!name.empty())
            system::unlinkAt(directory, name);
    }
};

std::string hiddenName(const std::string& base)
{
    unsigned char random[randomBytes];
    if (::getrandom(random, sizeof random, GRND_NONBLOCK) != sizeof random) {
        // Uniqueness is what matters here, not unpredictability: O_EXCL
        // refuses a name that exists.
        static unsigned counter;
        unsigned seed = static_cast<unsigned>(::getpid()) * 2654435761u + ++counter;
        for (unsigned char& byte : random)
            byte = static_cast<unsigned char>(seed >>= 5);
    }
    return "." + base + "." + hexDigits({reinterpret_cast<const char*>(random), sizeof random});
}

// Whether `name` is one of ours: "." BASE "." and twelve hex digits.
bool isHiddenName(std::string_view name, const std::string& base)
{
    std::string prefix = "." + base + ".";
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 2 * randomBytes)
        return false;
    for (char c : name.substr(prefix.size()))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

struct DirectoryCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};

// Removes what a run killed between linking and renaming left behind. Only
// called with the folder locked, so no running run's file is touched. A
// leftover that cannot be removed harms nothing and stays.
void sweepLeftovers(int directory, const std::string& base)
{
    auto listing = system::openAt(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, base);
    if (!listing)
        return;
    std::unique_ptr<DIR, DirectoryCloser> entries(::fdopendir(listing->get()));
    if (!entries)
        return;
    // The stream owns the descriptor now.
    listing->release();
    while (const dirent* entry = ::readdir(entries.get()))
        if (isHiddenName(entry->d_name, base))
            system::unlinkAt(directory, entry->d_name);
}

ErrorOr<void> lockFolder(int directory, const std::string& directoryPath)
{
    // flock() itself, not a retrying wrapper: the deadline breaks it off
    // with EINTR.
    CallDeadline deadline(wallpaperLockTimeout);
    while (::flock(directory, LOCK_EX) != 0) {
        if (errno != EINTR)
            return std::unexpected(Error::fromErrno("lock", directoryPath, errno));
        if (deadline.passed())
            return std::unexpected(Error::fromErrno("lock", directoryPath, EWOULDBLOCK));
    }
    return {};
}

ErrorOr<TempFile> createTempFile(int directory, const std::string& base, const std::string& path)
{
    TempFile temp;
    temp.directory = directory;
    for (int attempt = 0; attempt < nameAttempts; ++attempt) {
        std::string name = hiddenName(base);
        auto named = system::openAt(directory, name, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600, path);
        if (named) {
            temp.fd = std::move(*named);
            temp.name = std::move(name);
            return temp;
        }
        if (named.error().systemError != EEXIST)
            return std::unexpected(Error::fromErrno("create", path, named.error().systemError));
    }
    return std::unexpected(Error::fromErrno("create", path, EEXIST));
}

ErrorOr<void> writeAll(int fd, std::string_view content, const std::string& path)
{
    while (!content.empty()) {
        size_t n = TRY(system::write(fd, content, path));
        // A write of nothing to a regular file means there is no room.
        if (n == 0)
            return std::unexpected(Error::fromErrno("write", path, ENOSPC));
        content.remove_prefix(n);
    }
    return {};
}

} // namespace

WallpaperStore::WallpaperStore(UniqueFd folder, std::string path, std::string folderPath, std::string name)
    : m_folder(std::move(folder))
    , m_path(std::move(path))
    , m_folderPath(std::move(folderPath))
    , m_name(std::move(name))
{
}

ErrorOr<std::optional<WallpaperStore>> WallpaperStore::open(const std::string& path)
{
    const size_t slash = path.rfind('/');
    std::string folderPath = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    auto folder = system::open(folderPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!folder && folder.error().systemError == ENOENT)
        return std::nullopt;
    if (!folder)
        return std::unexpected(folder.error());
    return WallpaperStore(std::move(*folder), path, std::move(folderPath), std::move(name));
}

std::optional<WallpaperStore::Shown> WallpaperStore::shownPicture() const
{
    // O_NOFOLLOW: a link put in the wallpaper's place is not the wallpaper.
    // O_NONBLOCK: a FIFO there must not hold the run, nor a device.
    auto file =
        system::openAt(m_folder.get(), m_name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, 0, m_path);
    if (!file)
        return std::nullopt;
    auto st = system::fstat(file->get(), m_path);
    if (!st || !S_ISREG(st->st_mode))
        return std::nullopt;
    std::optional<std::string> attribute = system::attribute(file->get(), attributeName, 128);
    // "picture-2 ", then the key's 16 bytes and the content's.
    if (!attribute || attribute->size() != attributeFormat.size() + 32 || !attribute->starts_with(attributeFormat))
        return std::nullopt;
    const Hash128 key = Hash128::fromBytes(std::span<const char, 16>(attribute->data() + attributeFormat.size(), 16));
    const Hash128 content =
        Hash128::fromBytes(std::span<const char, 16>(attribute->data() + attributeFormat.size() + 16, 16));
    // Hashed as it is read, keeping only the start that holds the record: a
    // whole copy would take a fresh page of memory for every 4 KiB, which at
    // every boot costs more than all the hashing.
    // All of it is to be read: asked for at once, a cold disk serves it in
    // one go rather than in readahead's growing windows. Only advice.
    ::posix_fadvise(file->get(), 0, 0, POSIX_FADV_WILLNEED);
    std::string head;
    auto read = hashFile(file->get(), wallpaperCap, m_path,
                         [&head](std::string_view piece) { keepRecordHead(head, piece, recordHeadCap); });
    if (!read || *read != content)
        return std::nullopt;
    // A record larger than any check may read, or cut short: the picture is
    // drawn anew, and its new record replaces it.
    if (recordExtent(head) > head.size())
        return std::nullopt;
    return Shown{key, recordIn(head).value_or("")};
}

ErrorOr<void> WallpaperStore::replace(std::string_view content, std::optional<Hash128> key) const
{
    const int folder = m_folder.get();
    // Held until the lock's descriptor closes, on every way out.
    UniqueFd lock = TRY(system::openAt(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, m_folderPath));
    TRY(lockFolder(lock.get(), m_folderPath));
    sweepLeftovers(folder, m_name);

    TempFile temp = TRY(createTempFile(folder, m_name, m_path));
    TRY(writeAll(temp.fd.get(), content, m_path));
    // Created honouring the umask; the wallpaper must be readable by the
    // desktop whatever the umask of whoever started us.
    TRY(system::fchmod(temp.fd.get(), 0644, m_path));
    // Set before the file appears under its name, so that it is never seen
    // without it. Optional: a file system without extended attributes (or
    // without room for one) only loses what the attribute would have saved.
    if (key)
        system::setAttribute(temp.fd.get(), attributeName, attributeValue(*key, hashBytes(content)));
    TRY(system::fsync(temp.fd.get(), m_path));
    TRY(system::renameAt(folder, temp.name, m_name, m_path));
    temp.name.clear();
    // The rename is only durable once the folder itself is on disk.
    TRY(system::fsync(folder, m_folderPath));
    return {};
}

} // namespace tovik
