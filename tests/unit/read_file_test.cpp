// Reading a fact file whole, and the reason part of system-call errors.
#include "error.hpp"
#include "read_file.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using namespace std::string_literals;
using tovik::unit::TempDir;

namespace {

// The cap chosen for fact files, written out: a change to it is a change of
// what a board may hold, and shows here.
constexpr size_t cap = 64 * 1024;
static_assert(tovik::factFileCap == cap);

// Bytes that differ from position to position, zero and high bytes included,
// so a dropped, doubled or shifted block shows.
std::string pattern(size_t size)
{
    std::string bytes(size, '\0');
    uint32_t state = 12345;
    for (char& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = static_cast<char>(state >> 23);
    }
    return bytes;
}

// A second way to read a file: stdio in small steps.
std::string readWithStdio(const char* path)
{
    std::string content;
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        throw std::runtime_error(std::string("fopen ") + path);
    char buffer[64];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        content.append(buffer, n);
    std::fclose(file);
    return content;
}

TEST(ReadWholeFile, ContentIsReturnedExactly)
{
    TempDir dir;
    struct Case {
        const char* name;
        std::string content;
    };
    const Case cases[] = {
        {"empty", ""},
        {"one line feed", "\n"},
        {"version with line feed", "1.4.2\n"},
        {"version without line feed", "1.4.2"},
        {"device-tree string", "1.8 GHz\0"s},
        {"zero bytes only", std::string(7, '\0')},
        {"zero bytes inside", "a\0\0b\0\n\0"s},
        {"high bytes", "\xFF\xFE\x80\xC2\n"},
        {"511 bytes", pattern(511)},
        {"512 bytes", pattern(512)},
        {"513 bytes", pattern(513)},
        {"1024 bytes", pattern(1024)},
        {"1025 bytes", pattern(1025)},
        {"4097 bytes", pattern(4097)},
        {"one below the cap", pattern(cap - 1)},
        {"the cap", pattern(cap)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.write(c.name, c.content).string();
        auto content = tovik::readWholeFile(path);
        ASSERT_TRUE(content.has_value()) << content.error().text;
        EXPECT_EQ(content->size(), c.content.size());
        EXPECT_TRUE(*content == c.content);
    }
}

TEST(ReadWholeFile, GivenCapIsHeld)
{
    TempDir dir;
    struct Case {
        const char* name;
        std::string content;
        size_t cap;
        bool fits;
    };
    const Case cases[] = {
        {"empty, no room", "", 0, true},
        {"one byte, no room", "x", 0, false},
        {"at a small cap", "1.4.2", 5, true},
        {"one past a small cap", "1.4.2\n", 5, false},
        {"6 MB under a larger cap", pattern(6 * 1024 * 1024 + 3), 8 * 1024 * 1024, true},
        {"6 MB at the default cap", pattern(6 * 1024 * 1024 + 3), cap, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.write(c.name, c.content).string();
        auto content = tovik::readWholeFile(path, c.cap);
        if (c.fits) {
            ASSERT_TRUE(content.has_value()) << content.error().text;
            EXPECT_TRUE(*content == c.content);
        } else {
            ASSERT_FALSE(content.has_value());
            EXPECT_EQ(content.error().text, "read " + path + ": file too large");
        }
    }
}

TEST(ReadWholeFile, BeyondTheCapIsTooLargeWithoutReadingIt)
{
    TempDir dir;
    std::string oneOver = dir.write("one over", pattern(cap + 1)).string();
    // A gigabyte of holes: only its size is large.
    std::string sparse = dir.write("sparse", "1.4.2\n").string();
    std::filesystem::resize_file(sparse, 1ull << 30);

    struct rusage before, after;
    ASSERT_EQ(::getrusage(RUSAGE_SELF, &before), 0);
    for (const std::string& path : {oneOver, sparse}) {
        SCOPED_TRACE(path);
        auto content = tovik::readWholeFile(path);
        ASSERT_FALSE(content.has_value());
        EXPECT_EQ(content.error().text, "read " + path + ": file too large");
    }
    ASSERT_EQ(::getrusage(RUSAGE_SELF, &after), 0);
    // Peak memory (in KiB) grows by about the cap at most, not by the file.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 16 * 1024);
}

TEST(ReadWholeFile, KernelFileIsCappedThoughItReportsSizeZero)
{
    const char* path = "/proc/self/mountinfo";
    auto content = tovik::readWholeFile(path, 100);
    ASSERT_FALSE(content.has_value());
    EXPECT_EQ(content.error().text, "read /proc/self/mountinfo: file too large");
}

TEST(ReadWholeFile, OnlyRegularFilesAreRead)
{
    TempDir dir;
    // No writer: a blocking open would wait for one forever.
    std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    std::string linkToZero = (dir / "link to zero").string();
    std::filesystem::create_symlink("/dev/zero", linkToZero);
    std::string linkToFifo = (dir / "link to fifo").string();
    std::filesystem::create_symlink(fifo, linkToFifo);
    std::string socketPath = (dir / "socket").string();
    int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listening, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listening, 1), 0);

    struct Case {
        std::string path;
        std::string text;
    };
    const Case cases[] = {
        {fifo, "read " + fifo + ": not a regular file"},
        {linkToFifo, "read " + linkToFifo + ": not a regular file"},
        {"/dev/zero", "read /dev/zero: not a regular file"},
        {linkToZero, "read " + linkToZero + ": not a regular file"},
        {"/dev/null", "read /dev/null: not a regular file"},
        // The system refuses to open a socket at all.
        {socketPath, "open " + socketPath + ": no such device or address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto content = tovik::readWholeFile(c.path);
        ASSERT_FALSE(content.has_value());
        EXPECT_EQ(content.error().text, c.text);
    }
    ::close(listening);
}

TEST(ReadWholeFile, ProcFileReportingSizeZeroIsReadWhole)
{
    // Its content holds still while this process does not mount anything.
    const char* path = "/proc/self/mountinfo";
    struct stat st;
    ASSERT_EQ(::stat(path, &st), 0);
    ASSERT_EQ(st.st_size, 0);

    auto content = tovik::readWholeFile(path);
    ASSERT_TRUE(content.has_value()) << content.error().text;
    std::string expected = readWithStdio(path);
    ASSERT_GT(expected.size(), 512u) << "needs more than the first buffer to prove the growth";
    EXPECT_EQ(*content, expected);
}

TEST(ReadWholeFile, ProcStatusIsReadToItsLastLine)
{
    // The values change between two readings, the names of the lines do not.
    const char* path = "/proc/self/status";
    struct stat st;
    ASSERT_EQ(::stat(path, &st), 0);
    ASSERT_EQ(st.st_size, 0);

    auto names = [](const std::string& content) {
        std::vector<std::string> found;
        size_t at = 0;
        while (at < content.size()) {
            size_t end = content.find('\n', at);
            if (end == std::string::npos)
                end = content.size();
            std::string line = content.substr(at, end - at);
            found.push_back(line.substr(0, line.find(':')));
            at = end + 1;
        }
        return found;
    };
    auto content = tovik::readWholeFile(path);
    ASSERT_TRUE(content.has_value()) << content.error().text;
    ASSERT_FALSE(content->empty());
    EXPECT_EQ(content->back(), '\n');
    EXPECT_EQ(names(*content), names(readWithStdio(path)));
}

TEST(ReadWholeFile, DirectoryGivesReadError)
{
    TempDir dir;
    std::string path = dir.path().string();
    auto content = tovik::readWholeFile(path);
    ASSERT_FALSE(content.has_value());
    EXPECT_EQ(content.error().text, "read " + path + ": is a directory");
}

TEST(ReadWholeFile, MissingFileGivesOpenError)
{
    TempDir dir;
    std::string path = (dir / "tovik-os-version").string();
    auto content = tovik::readWholeFile(path);
    ASSERT_FALSE(content.has_value());
    EXPECT_EQ(content.error().text, "open " + path + ": no such file or directory");
}

TEST(ReadWholeFile, PathThroughAFileGivesOpenError)
{
    TempDir dir;
    std::string path = dir.write("file", "x").string() + "/tovik-freq";
    auto content = tovik::readWholeFile(path);
    ASSERT_FALSE(content.has_value());
    EXPECT_EQ(content.error().text, "open " + path + ": not a directory");
}

TEST(ReadWholeFile, EmptyPathGivesOpenError)
{
    auto content = tovik::readWholeFile("");
    ASSERT_FALSE(content.has_value());
    EXPECT_EQ(content.error().text, "open : no such file or directory");
}

TEST(ReadWholeFile, UnreadableFileGivesOpenError)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads files whatever their mode";
    TempDir dir;
    std::string path = dir.write("tovik-pinout", "A\n", std::filesystem::perms::none).string();
    auto content = tovik::readWholeFile(path);
    ASSERT_FALSE(content.has_value());
    EXPECT_EQ(content.error().text, "open " + path + ": permission denied");
}

TEST(ErrnoReason, DescriptionWithLowerCaseInitial)
{
    struct Case {
        int err;
        const char* expected;
    };
    const Case cases[] = {
        {ENOENT, "no such file or directory"},
        {EACCES, "permission denied"},
        {EISDIR, "is a directory"},
        {ENOTDIR, "not a directory"},
        {EIO, "input/output error"},
        {EPERM, "operation not permitted"},
        {EINTR, "interrupted system call"},
        {ENOMEM, "cannot allocate memory"},
        {EADV, "advertise error"},
        {EREMOTEIO, "remote I/O error"},
        {ENOCSI, "no CSI structure available"},
        {ERFKILL, "operation not possible due to RF-kill"},
        // An opening abbreviation keeps its capitals.
        {EDOTDOT, "RFS specific error"},
        // No description: the number.
        {4000, "errno 4000"},
        {-1, "errno -1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        EXPECT_EQ(tovik::errnoReason(c.err), c.expected);
    }
}

} // namespace
