#include "wallpaper_store.hpp"

#include "call_deadline.hpp"
#include "read_file.hpp"
#include "system_calls.hpp"
#include "unique_fd.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <memory>

namespace tovik {

namespace {

using namespace std::chrono_literals;

// The key of the picture a wallpaper shows lives on the wallpaper itself,
// with the hash of the bytes it was written with, so that it never vouches
// for other bytes.
constexpr char attributeName[] = "user.tovik-wallpaper.picture";
constexpr std::string_view attributeFormat = "tovik-wallpaper-picture-1";

std::string attributeValue(Hash128 key, Hash128 content)
{
    return std::string(attributeFormat) + " " + key.hex() + " " + content.hex();
}

// The program's own JPEG of at most 9 megapixels and a 4 MiB colour
// profile: tens of megabytes at the very most.
constexpr off_t wallpaperCap = 64 * 1024 * 1024;

// Another run holds the folder only while it writes one picture.
constexpr auto lockTimeout = 10s;

constexpr int nameAttempts = 16;
constexpr size_t randomBytes = 6;

// The file being written. Unnamed (O_TMPFILE) when the file system allows,
// so that a kill or a power cut mid-write leaves nothing behind; otherwise,
// or once linked in just before the rename, it has a hidden name that every
// way out except the rename removes again (and that the next run sweeps
// away if a kill came first).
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
            ::unlinkat(directory, name.c_str(), 0);
    }
};

std::string hiddenName(const std::string& base)
{
    unsigned char random[randomBytes];
    if (::getrandom(random, sizeof random, GRND_NONBLOCK) != sizeof random) {
        // Uniqueness is what matters here, not unpredictability: O_EXCL and
        // linkat() refuse a name that exists.
        static unsigned counter;
        unsigned seed = static_cast<unsigned>(::getpid()) * 2654435761u + ++counter;
        for (unsigned char& byte : random)
            byte = static_cast<unsigned char>(seed >>= 5);
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string name = "." + base + ".";
    for (unsigned char byte : random) {
        name += hex[byte >> 4];
        name += hex[byte & 15];
    }
    return name;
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
    int listing = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return;
    std::unique_ptr<DIR, DirectoryCloser> entries(::fdopendir(listing));
    if (!entries) {
        ::close(listing);
        return;
    }
    while (const dirent* entry = ::readdir(entries.get()))
        if (isHiddenName(entry->d_name, base))
            ::unlinkat(directory, entry->d_name, 0);
}

ErrorOr<void> lockFolder(int directory, const std::string& directoryPath)
{
    // flock() itself, not a retrying wrapper: the deadline breaks it off
    // with EINTR.
    CallDeadline deadline(lockTimeout);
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
    int fd = ::openat(directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        temp.fd.reset(fd);
        return temp;
    }
    // Older kernels say EISDIR, file systems without support EOPNOTSUPP.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return std::unexpected(Error::fromErrno("create", path, errno));
    for (int attempt = 0; attempt < nameAttempts; ++attempt) {
        std::string name = hiddenName(base);
        fd = ::openat(directory, name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            temp.fd.reset(fd);
            temp.name = std::move(name);
            return temp;
        }
        if (errno != EEXIST)
            break;
    }
    return std::unexpected(Error::fromErrno("create", path, errno));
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

// Gives an unnamed file a hidden name, so that it can be renamed over the
// target (linkat() never replaces an existing file).
ErrorOr<void> linkTempFile(TempFile& temp, const std::string& base, const std::string& path)
{
    if (!temp.name.empty())
        return {};
    for (int attempt = 0; attempt < nameAttempts; ++attempt) {
        std::string name = hiddenName(base);
        // AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH; the /proc form does not,
        // but needs /proc.
        int result = ::linkat(temp.fd.get(), "", temp.directory, name.c_str(), AT_EMPTY_PATH);
        if (result != 0 && (errno == EPERM || errno == ENOENT)) {
            std::string self = "/proc/self/fd/" + std::to_string(temp.fd.get());
            result = ::linkat(AT_FDCWD, self.c_str(), temp.directory, name.c_str(), AT_SYMLINK_FOLLOW);
        }
        if (result == 0) {
            temp.name = std::move(name);
            return {};
        }
        if (errno != EEXIST)
            break;
    }
    return std::unexpected(Error::fromErrno("link", path, errno));
}

} // namespace

bool showsPicture(const std::string& path, Hash128 key)
{
    // O_NOFOLLOW: a link put in the wallpaper's place is not the wallpaper.
    // A FIFO or a device there must not hold the run either.
    struct stat st;
    auto file = openRegularFile(path, st, O_NOFOLLOW);
    if (!file)
        return false;
    char value[128];
    ssize_t length = ::fgetxattr(file->get(), attributeName, value, sizeof value);
    if (length <= 0)
        return false;
    std::string_view attribute(value, static_cast<size_t>(length));
    std::string expectedStart = std::string(attributeFormat) + " " + key.hex() + " ";
    if (!attribute.starts_with(expectedStart))
        return false;
    std::optional<Hash128> content = Hash128::fromHex(attribute.substr(expectedStart.size()));
    auto actual = hashFile(file->get(), wallpaperCap, path);
    return content && actual && *actual == *content;
}

ErrorOr<bool> replaceWallpaper(const std::string& path, std::string_view content, std::optional<Hash128> key)
{
    size_t slash = path.rfind('/');
    std::string directoryPath = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);

    auto opened = system::open(directoryPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!opened && opened.error().systemError == ENOENT)
        return false;
    UniqueFd directory = TRY(std::move(opened));
    // Held until the descriptor closes, on every way out.
    TRY(lockFolder(directory.get(), directoryPath));
    sweepLeftovers(directory.get(), base);

    TempFile temp = TRY(createTempFile(directory.get(), base, path));
    TRY(writeAll(temp.fd.get(), content, path));
    // O_TMPFILE honours the umask; the wallpaper must be readable by the
    // desktop whatever the umask of whoever started us.
    if (::fchmod(temp.fd.get(), 0644) != 0)
        return std::unexpected(Error::fromErrno("chmod", path, errno));
    // Set before the file appears under its name, so that it is never seen
    // without it. Optional: a file system without extended attributes (or
    // without room for one) only loses what the attribute would have saved.
    if (key) {
        std::string value = attributeValue(*key, hashBytes(content));
        ::fsetxattr(temp.fd.get(), attributeName, value.data(), value.size(), 0);
    }
    if (::fsync(temp.fd.get()) != 0)
        return std::unexpected(Error::fromErrno("fsync", path, errno));
    TRY(linkTempFile(temp, base, path));
    if (::renameat(directory.get(), temp.name.c_str(), directory.get(), base.c_str()) != 0)
        return std::unexpected(Error::fromErrno("rename", path, errno));
    temp.name.clear();
    // The rename is only durable once the directory itself is on disk.
    if (::fsync(directory.get()) != 0)
        return std::unexpected(Error::fromErrno("fsync", directoryPath, errno));
    return true;
}

} // namespace tovik
