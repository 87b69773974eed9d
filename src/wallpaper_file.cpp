#include "wallpaper_file.hpp"

#include "unique_fd.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace tovik {

namespace {

// The file being written. Unnamed (O_TMPFILE) when the file system allows,
// so that a kill or a power cut mid-write leaves nothing behind; otherwise,
// or once linked in just before the rename, it has a hidden name that every
// way out except the rename removes again.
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
    unsigned char random[6];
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

constexpr int nameAttempts = 16;

ErrorOr<TempFile> createTempFile(int directory, const std::string& base)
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
        return std::unexpected(Error::fromErrno("create temporary file for", base, errno));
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
    return std::unexpected(Error::fromErrno("create temporary file for", base, errno));
}

// Gives an unnamed file a hidden name, so that it can be renamed over the
// target (linkat() never replaces an existing file).
ErrorOr<void> linkTempFile(TempFile& temp, const std::string& base)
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
    return std::unexpected(Error::fromErrno("link temporary file for", base, errno));
}

struct FileCloser {
    void operator()(std::FILE* stream) const { std::fclose(stream); }
};

} // namespace

ErrorOr<void> replaceFile(const std::string& path, const std::function<ErrorOr<void>(std::FILE*)>& write)
{
    size_t slash = path.rfind('/');
    std::string directoryPath = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);

    UniqueFd directory = openRetrying(directoryPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!directory)
        return std::unexpected(Error::fromErrno("open", directoryPath, errno));

    TempFile temp = TRY(createTempFile(directory.get(), base));

    // The stream gets its own descriptor: closing it must leave ours open
    // for fsync().
    int streamFd = ::fcntl(temp.fd.get(), F_DUPFD_CLOEXEC, 3);
    if (streamFd < 0)
        return std::unexpected(Error::fromErrno("dup", base, errno));
    std::unique_ptr<std::FILE, FileCloser> stream(::fdopen(streamFd, "w"));
    if (!stream) {
        ::close(streamFd);
        return std::unexpected(Error::fromErrno("fdopen", base, errno));
    }
    TRY(write(stream.get()));
    // fclose() reports the last buffered write's failure, e.g. a full disk.
    if (std::fclose(stream.release()) != 0)
        return std::unexpected(Error::fromErrno("write", base, errno));

    // O_TMPFILE honours the umask; the wallpaper must be readable by the
    // desktop whatever the umask of whoever started us.
    if (::fchmod(temp.fd.get(), 0644) != 0)
        return std::unexpected(Error::fromErrno("chmod", base, errno));
    if (::fsync(temp.fd.get()) != 0)
        return std::unexpected(Error::fromErrno("fsync", base, errno));
    TRY(linkTempFile(temp, base));
    if (::renameat(directory.get(), temp.name.c_str(), directory.get(), base.c_str()) != 0)
        return std::unexpected(Error::fromErrno("rename", base, errno));
    temp.name.clear();
    // The rename is only durable once the directory itself is on disk.
    if (::fsync(directory.get()) != 0)
        return std::unexpected(Error::fromErrno("fsync", directoryPath, errno));
    return {};
}

} // namespace tovik
