#include "dependency_record.hpp"

#include "content_hash.hpp"
#include "loaded_objects.hpp"
#include "read_file.hpp"
#include "unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <vector>

extern char** environ;

namespace tovik {

namespace {

constexpr std::string_view recordFormat = "tovik-wallpaper-record-1\n";

// A face is a few megabytes at most; a file listed by its bytes larger than
// this cannot be checked, and the record does not hold.
constexpr off_t bytesCap = 64 * 1024 * 1024;

// The program's environment that decides what the library reads and loads:
// its own variables, fontconfig's, the loader's, OpenMP's, the XDG folders
// (where fontconfig and the library look for user configuration), the home
// folder and the folder for temporary files.
bool steers(std::string_view name)
{
    for (std::string_view prefix : {"MAGICK_", "FONTCONFIG_", "FC_", "LD_", "OMP_", "GOMP_", "XDG_"})
        if (name.starts_with(prefix))
            return true;
    return name == "HOME" || name == "TMPDIR";
}

} // namespace

std::string steeringEnvironment()
{
    std::vector<std::string> variables;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view variable(*entry);
        if (steers(variable.substr(0, variable.find('='))))
            variables.emplace_back(variable);
    }
    std::sort(variables.begin(), variables.end());
    std::string joined;
    for (const std::string& variable : variables)
        joined += variable + '\0';
    return joined;
}

namespace {

std::string identity(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? "absent" : "error " + std::to_string(errno);
    // Not the device nor the inode: a file system mounted anew (an overlay
    // at every boot, on a board whose root is read-only) numbers them anew,
    // and its files are still the same. A change is a new modification time,
    // to the nanosecond, as fontconfig and make take it.
    return std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) +
        "." + std::to_string(st.st_mtim.tv_nsec);
}

// What a shared object's file is seen as, when its build ID is not read: its
// type and mode, size, modification and change times. The change time is
// the kernel's own, set at every write and rename, and cannot be set back
// as a package's unpacking sets the modification time; a file that is
// written or replaced is seen otherwise, and then its build ID decides.
std::string seenAs(const struct stat& st)
{
    return std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) +
        "." + std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ctim.tv_sec) + "." +
        std::to_string(st.st_ctim.tv_nsec);
}

// A file's times are ticks of the kernel's clock, which may be coarse: a
// file changed within the tick in which it was recorded, at the same size,
// would be seen as before. One changed no later than this before it is
// recorded cannot be, and only such a file's look is recorded.
constexpr time_t settledSeconds = 2;

// How `path` is seen, if it is the object of build ID `buildId` (as read
// from the very file seen) and changed long enough ago; empty otherwise.
std::string settledObjectSeenAs(const std::string& path, const std::string& buildId)
{
    struct stat st;
    auto file = openRegularFile(path, st);
    if (!file || fileBuildId(file->get(), path).value_or("") != buildId)
        return {};
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // A time ahead of the clock (a clock stepped back) is not settled either.
    if (st.st_ctim.tv_sec >= now.tv_sec - settledSeconds)
        return {};
    return seenAs(st);
}

std::string bytesOf(int fd, const std::string& path)
{
    if (fd < 0)
        return "unreadable";
    auto hash = hashFile(fd, bytesCap, path);
    return hash ? hash->hex() : "unreadable";
}

std::string bytesOf(const std::string& path)
{
    struct stat st;
    auto file = openRegularFile(path, st);
    return bytesOf(file ? file->get() : -1, path);
}

// The program that runs, by its build ID, or its bytes where it has none.
std::string programIdentity(const std::string& buildId)
{
    return buildId.empty() ? "bytes " + bytesOf("/proc/self/exe") : "build " + buildId;
}

std::string runningProgram()
{
    std::vector<LoadedObject> objects = loadedObjects();
    return programIdentity(objects.empty() ? std::string() : objects.front().buildId);
}

// An entry's fields, viewed in the record's text: at most a kind and three
// more. Viewed rather than copied, as the check runs at every boot and a
// hundred entries' copies would take pages of fresh memory.
struct Entry {
    std::array<std::string_view, 4> fields;
    size_t count = 0;
    std::string_view kind() const { return fields[0]; }
    std::string path() const { return std::string(fields[1]); }
    bool is(std::string_view kind, size_t fieldCount) const { return count == fieldCount && fields[0] == kind; }
};

// Reads the record's fields: each its length, a colon and its bytes, a
// space or the line's end after it.
class Reader {
public:
    explicit Reader(std::string_view text)
        : m_text(text)
    {
    }
    bool atEnd() const { return m_text.empty(); }
    std::optional<Entry> line()
    {
        Entry entry;
        while (true) {
            const size_t colon = m_text.find(':');
            if (colon == std::string_view::npos || colon == 0 || colon > 10)
                return std::nullopt;
            size_t length = 0;
            for (char c : m_text.substr(0, colon)) {
                if (c < '0' || c > '9')
                    return std::nullopt;
                length = length * 10 + static_cast<size_t>(c - '0');
            }
            if (length + 1 > m_text.size() - colon - 1 || entry.count == entry.fields.size())
                return std::nullopt;
            entry.fields[entry.count++] = m_text.substr(colon + 1, length);
            const char after = m_text[colon + 1 + length];
            m_text.remove_prefix(colon + 2 + length);
            if (after == '\n')
                return entry;
            if (after != ' ')
                return std::nullopt;
        }
    }

private:
    std::string_view m_text;
};

// An object entry: a path, a build ID and, where the object had settled
// when it was recorded, how its file was seen.
bool isObject(const Entry& entry) { return entry.is("object", 3) || entry.is("object", 4); }

// Whether an object's file is seen as it was recorded: then it is the file
// whose build ID was recorded, and its notes need not be read.
bool seenAsRecorded(const Entry& entry)
{
    struct stat st;
    return entry.count == 4 && ::stat(entry.path().c_str(), &st) == 0 && seenAs(st) == entry.fields[3];
}

// What askForFiles() made of an entry: the file an object or bytes entry
// names, opened, or not open where it could not be; or an object seen as it
// was recorded, not opened at all.
struct Asked {
    UniqueFd opened;
    bool seenAsRecorded = false;
};

bool entryHolds(const Entry& entry, const Asked& asked)
{
    const std::string_view* fields = entry.fields.data();
    const UniqueFd& opened = asked.opened;
    if (entry.is("self", 2))
        return runningProgram() == fields[1];
    if (isObject(entry))
        return asked.seenAsRecorded || (opened && fileBuildId(opened.get(), entry.path()).value_or("") == fields[2]);
    if (entry.is("file", 3))
        return identity(entry.path()) == fields[2];
    if (entry.is("bytes", 3))
        return bytesOf(opened ? opened.get() : -1, entry.path()) == fields[2];
    if (entry.is("environment", 2))
        return steeringEnvironment() == fields[1];
    if (entry.is("value", 3))
        return true;
    return false;
}

// At a cold boot each file the record lists to be read is a read from the
// disk, and one after another they took longer than findmnt's whole run:
// they are opened first and the kernel is asked for all of them at once, so
// that the disk serves them together, and they are checked as they arrive.
// An object seen as it was recorded is not read at all. One for each entry.
std::vector<Asked> askForFiles(const std::vector<Entry>& entries)
{
    std::vector<Asked> asked(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        const bool object = isObject(entry);
        if (!object && !entry.is("bytes", 3))
            continue;
        if (object && seenAsRecorded(entry)) {
            asked[i].seenAsRecorded = true;
            continue;
        }
        struct stat st;
        auto file = openRegularFile(entry.path(), st);
        if (!file)
            continue;
        // Only advice. An object's build ID is in its first page, which is
        // all the kernel reads for it; a file listed by its bytes is read
        // whole.
        ::posix_fadvise(file->get(), 0, object ? 4096 : 0, POSIX_FADV_WILLNEED);
        asked[i].opened = std::move(*file);
    }
    return asked;
}

} // namespace

DependencyRecord::DependencyRecord()
    : m_text(recordFormat)
{
}

void DependencyRecord::add(std::string_view kind, std::initializer_list<std::string_view> fields)
{
    m_text += std::to_string(kind.size()) + ":" + std::string(kind);
    for (std::string_view field : fields)
        m_text += " " + std::to_string(field.size()) + ":" + std::string(field);
    m_text += '\n';
}

void DependencyRecord::addObject(const std::string& path, const std::string& buildId)
{
    if (path.empty())
        add("self", {programIdentity(buildId)});
    else if (buildId.empty())
        addBytes(path);
    else if (std::string seen = settledObjectSeenAs(path, buildId); !seen.empty())
        add("object", {path, buildId, seen});
    else
        add("object", {path, buildId});
}

void DependencyRecord::addFile(const std::string& path) { add("file", {path, identity(path)}); }

bool DependencyRecord::addFileIfPresent(const std::string& path)
{
    const std::string seen = identity(path);
    if (seen == "absent")
        return false;
    add("file", {path, seen});
    return true;
}

void DependencyRecord::addBytes(const std::string& path) { add("bytes", {path, bytesOf(path)}); }

void DependencyRecord::addValue(std::string_view name, std::string_view value) { add("value", {name, value}); }

void DependencyRecord::addEnvironment(std::string_view environment) { add("environment", {environment}); }

bool recordHolds(std::string_view record)
{
    if (!record.starts_with(recordFormat))
        return false;
    Reader reader(record.substr(recordFormat.size()));
    std::vector<Entry> entries;
    entries.reserve(static_cast<size_t>(std::count(record.begin(), record.end(), '\n')));
    while (!reader.atEnd()) {
        std::optional<Entry> entry = reader.line();
        if (!entry)
            return false;
        entries.push_back(std::move(*entry));
    }
    const std::vector<Asked> asked = askForFiles(entries);
    // Every record the drawing makes names the program that made it: one
    // that names none (cut short before its first entry) vouches for nothing.
    bool namesProgram = false;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!entryHolds(entries[i], asked[i]))
            return false;
        namesProgram = namesProgram || entries[i].kind() == "self";
    }
    return namesProgram;
}

} // namespace tovik
