#include "wallpaper_file.hpp"

#include "call_deadline.hpp"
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
        ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::unexpected(Error::fromErrno("write", path, errno));
        // A write of nothing to a regular file means there is no room.
        if (n == 0)
            return std::unexpected(Error::fromErrno("write", path, ENOSPC));
        content.remove_prefix(static_cast<size_t>(n));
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

ErrorOr<bool> replaceFile(const std::string& path, std::string_view content, const FileAttribute* attribute)
{
    size_t slash = path.rfind('/');
    std::string directoryPath = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);

    UniqueFd directory = openRetrying(directoryPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!directory && errno == ENOENT)
        return false;
    if (!directory)
        return std::unexpected(Error::fromErrno("open", directoryPath, errno));
    // Held until the descriptor closes, on every way out.
    TRY(lockFolder(directory.get(), directoryPath));
    sweepLeftovers(directory.get(), base);

    TempFile temp = TRY(createTempFile(directory.get(), base, path));
    TRY(writeAll(temp.fd.get(), content, path));
    // O_TMPFILE honours the umask; the wallpaper must be readable by the
    // desktop whatever the umask of whoever started us.
    if (::fchmod(temp.fd.get(), 0644) != 0)
        return std::unexpected(Error::fromErrno("chmod", path, errno));
    // Optional: a file system without extended attributes (or without room
    // for one) only loses what the attribute would have saved.
    if (attribute)
        ::fsetxattr(temp.fd.get(), attribute->name.c_str(), attribute->value.data(), attribute->value.size(), 0);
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
