// Reading a text file whole: its bytes exactly, the given cap held without
// reading past it, kernel files that report no size read to their end, and
// what is no regular file refused without waiting. How each file a run
// reads ends it is tests/board/text_files_test.cpp's.
#include "common/read_file.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using namespace std::string_literals;
using tovik::test::TempDir;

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

// What cannot be read, each with its report: only regular files are read,
// and opening never waits (a FIFO without a writer, a device).
struct ErrorCase {
    const char* name;
    friend void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }
    // Lays out what is read in `dir` and gives its path; `held` keeps
    // descriptors open until the read is done.
    std::string (*make)(const TempDir& dir, std::vector<int>& held);
    std::string verb; // "VERB PATH: REASON"
    std::string reason;
    bool rootReadsIt = false; // root passes the check that makes the error
};

std::string makeFifo(const TempDir& dir)
{
    std::string fifo = (dir / "fifo").string();
    if (::mkfifo(fifo.c_str(), 0644) != 0)
        throw std::runtime_error("mkfifo failed");
    return fifo;
}

const ErrorCase errorCases[] = {
    // No writer: a blocking open would wait for one forever.
    {"FifoWithoutWriter", [](const TempDir& dir, std::vector<int>&) { return makeFifo(dir); }, "read",
     "not a regular file"},
    {"LinkToAFifo",
     [](const TempDir& dir, std::vector<int>&) {
         std::string link = (dir / "link to fifo").string();
         std::filesystem::create_symlink(makeFifo(dir), link);
         return link;
     },
     "read", "not a regular file"},
    {"DevZero", [](const TempDir&, std::vector<int>&) { return std::string("/dev/zero"); }, "read",
     "not a regular file"},
    {"LinkToDevZero",
     [](const TempDir& dir, std::vector<int>&) {
         std::string link = (dir / "link to zero").string();
         std::filesystem::create_symlink("/dev/zero", link);
         return link;
     },
     "read", "not a regular file"},
    {"DevNull", [](const TempDir&, std::vector<int>&) { return std::string("/dev/null"); }, "read",
     "not a regular file"},
    // The system refuses to open a socket at all.
    {"Socket",
     [](const TempDir& dir, std::vector<int>& held) {
         std::string path = (dir / "socket").string();
         int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         sockaddr_un address = {};
         address.sun_family = AF_UNIX;
         if (listening < 0 || path.size() >= sizeof address.sun_path)
             throw std::runtime_error("cannot make a socket");
         held.push_back(listening);
         path.copy(address.sun_path, path.size());
         if (::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
             ::listen(listening, 1) != 0)
             throw std::runtime_error("cannot listen on a socket");
         return path;
     },
     "open", "no such device or address"},
    {"Directory", [](const TempDir& dir, std::vector<int>&) { return dir.path().string(); }, "read", "is a directory"},
    {"Missing", [](const TempDir& dir, std::vector<int>&) { return (dir / "tovik-os-version").string(); }, "open",
     "no such file or directory"},
    {"PathThroughAFile",
     [](const TempDir& dir, std::vector<int>&) { return dir.write("file", "x").string() + "/tovik-freq"; }, "open",
     "not a directory"},
    {"EmptyPath", [](const TempDir&, std::vector<int>&) { return std::string(); }, "open", "no such file or directory"},
    {"Unreadable",
     [](const TempDir& dir, std::vector<int>&) {
         return dir.write("tovik-pinout", "A\n", std::filesystem::perms::none).string();
     },
     "open", "permission denied", true},
};

class ReadWholeFileError : public testing::TestWithParam<ErrorCase> {};

TEST_P(ReadWholeFileError, IsReportedWithThePathAndTheReason)
{
    const ErrorCase& c = GetParam();
    if (c.rootReadsIt && ::geteuid() == 0)
        GTEST_SKIP() << "root reads files whatever their mode";
    TempDir dir;
    std::vector<int> held;
    std::string path = c.make(dir, held);
    auto content = tovik::readWholeFile(path);
    for (int fd : held)
        ::close(fd);
    ASSERT_FALSE(content.has_value());
    EXPECT_EQ(content.error().text, c.verb + " " + path + ": " + c.reason);
}

INSTANTIATE_TEST_SUITE_P(Files, ReadWholeFileError, testing::ValuesIn(errorCases),
                         [](const auto& info) { return std::string(info.param.name); });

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

} // namespace
