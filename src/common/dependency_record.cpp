#include "common/dependency_record.hpp"

#include "common/content_hash.hpp"
#include "common/limits.hpp"
#include "common/loaded_objects.hpp"
#include "common/read_file.hpp"
#include "common/unique_fd.hpp"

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

// The program's environment that decides what the library reads and loads:
// its own variables, fontconfig's, the loader's, the XDG folders (where
// fontconfig and the library look for user configuration), the home folder
// and the folder for temporary files. OpenMP's are the program's own by the
// time the library is loaded (drawing_loader.cpp).
bool steers(std::string_view name)
{
    for (std::string_view prefix : {"MAGICK_", "FONTCONFIG_", "FC_", "LD_", "XDG_"})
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
    auto hash = hashFile(fd, hashedFileCap, path);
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

std::string pathOf(const RecordEntry& entry) { return std::string(entry.fields[1]); }

// An object entry: a path, a build ID and, where the object had settled
// when it was recorded, how its file was seen.
bool isObject(const RecordEntry& entry) { return entry.is("object", 3) || entry.is("object", 4); }

// Whether an object's file is seen as it was recorded: then it is the file
// whose build ID was recorded, and its notes need not be read.
bool seenAsRecorded(const RecordEntry& entry)
{
    struct stat st;
    return entry.count == 4 && ::stat(pathOf(entry).c_str(), &st) == 0 && seenAs(st) == entry.fields[3];
}

// What askForFiles() made of an entry: the file an object or bytes entry
// names, opened, or not open where it could not be; or an object seen as it
// was recorded, not opened at all.
struct Asked {
    UniqueFd opened;
    bool seenAsRecorded = false;
};

bool entryHolds(const RecordEntry& entry, const Asked& asked)
{
    const std::string_view* fields = entry.fields.data();
    const UniqueFd& opened = asked.opened;
    if (entry.is("self", 2))
        return runningProgram() == fields[1];
    if (isObject(entry))
        return asked.seenAsRecorded || (opened && fileBuildId(opened.get(), pathOf(entry)).value_or("") == fields[2]);
    if (entry.is("file", 3))
        return identity(pathOf(entry)) == fields[2];
    if (entry.is("bytes", 3))
        return bytesOf(opened ? opened.get() : -1, pathOf(entry)) == fields[2];
    if (entry.is("environment", 2))
        return steeringEnvironment() == fields[1];
    if (entry.is("value", 3))
        return true;
    return false;
}

// What reading an object's build ID may take of the budget: its first page,
// which holds its headers and notes, and the notes fileBuildId() reads at
// most where they lie past it.
constexpr off_t objectReadCost = 4096 + buildIdNotesCap;

// At a cold boot each file the record lists to be read is a read from the
// disk, and one after another they took longer than findmnt's whole run:
// they are opened first and the kernel is asked for all of them at once, so
// that the disk serves them together, and they are checked as they arrive.
// An object seen as it was recorded is not read at all. One for each entry;
// nothing where reading them would pass recordReadCap.
std::optional<std::vector<Asked>> askForFiles(const std::vector<RecordEntry>& entries)
{
    std::vector<Asked> asked(entries.size());
    off_t budget = recordReadCap;
    for (size_t i = 0; i < entries.size(); ++i) {
        const RecordEntry& entry = entries[i];
        const bool object = isObject(entry);
        if (!object && !entry.is("bytes", 3))
            continue;
        if (object && seenAsRecorded(entry)) {
            asked[i].seenAsRecorded = true;
            continue;
        }
        struct stat st;
        auto file = openRegularFileLookedAt(pathOf(entry), st);
        if (!file)
            continue;
        const off_t cost = object ? objectReadCost : st.st_size;
        if (cost > budget)
            return std::nullopt;
        budget -= cost;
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

std::string recordLine(std::string_view kind, std::initializer_list<std::string_view> fields)
{
    std::string line = std::to_string(kind.size()) + ":" + std::string(kind);
    for (std::string_view field : fields)
        line += " " + std::to_string(field.size()) + ":" + std::string(field);
    line += '\n';
    return line;
}

std::optional<std::vector<RecordEntry>> readRecord(std::string_view record)
{
    if (record.size() > recordCap || !record.starts_with(recordFormat))
        return std::nullopt;
    std::string_view text = record.substr(recordFormat.size());
    std::vector<RecordEntry> entries;
    while (!text.empty()) {
        if (entries.size() == recordEntryCap)
            return std::nullopt;
        RecordEntry& entry = entries.emplace_back();
        for (;;) {
            const size_t colon = text.find(':');
            // Written without leading zeros, and read so: one record, one text.
            if (colon == std::string_view::npos || colon == 0 || colon > 10 || (colon > 1 && text[0] == '0'))
                return std::nullopt;
            size_t length = 0;
            for (char c : text.substr(0, colon)) {
                if (c < '0' || c > '9')
                    return std::nullopt;
                length = length * 10 + static_cast<size_t>(c - '0');
            }
            if (length + 1 > text.size() - colon - 1 || entry.count == entry.fields.size())
                return std::nullopt;
            entry.fields[entry.count++] = text.substr(colon + 1, length);
            const char after = text[colon + 1 + length];
            text.remove_prefix(colon + 2 + length);
            if (after == '\n')
                break;
            if (after != ' ')
                return std::nullopt;
        }
    }
    return entries;
}

void DependencyRecord::addObject(const std::string& path, const std::string& buildId)
{
    if (path.empty())
        m_text += recordLine("self", {programIdentity(buildId)});
    else if (buildId.empty())
        addBytes(path);
    else if (std::string seen = settledObjectSeenAs(path, buildId); !seen.empty())
        m_text += recordLine("object", {path, buildId, seen});
    else
        m_text += recordLine("object", {path, buildId});
}

void DependencyRecord::addFile(const std::string& path) { m_text += recordLine("file", {path, identity(path)}); }

bool DependencyRecord::addFileIfPresent(const std::string& path)
{
    const std::string seen = identity(path);
    if (seen == "absent")
        return false;
    m_text += recordLine("file", {path, seen});
    return true;
}

void DependencyRecord::addBytes(const std::string& path) { m_text += recordLine("bytes", {path, bytesOf(path)}); }

void DependencyRecord::addValue(std::string_view name, std::string_view value)
{
    m_text += recordLine("value", {name, value});
}

void DependencyRecord::addEnvironment(std::string_view environment)
{
    m_text += recordLine("environment", {environment});
}

bool recordHolds(std::string_view record)
{
    const std::optional<std::vector<RecordEntry>> entries = readRecord(record);
    if (!entries)
        return false;
    const std::optional<std::vector<Asked>> asked = askForFiles(*entries);
    if (!asked)
        return false;
    // Every record the drawing makes names the program that made it: one
    // that names none (cut short before its first entry) vouches for nothing.
    bool namesProgram = false;
    for (size_t i = 0; i < entries->size(); ++i) {
        if (!entryHolds((*entries)[i], (*asked)[i]))
            return false;
        namesProgram = namesProgram || (*entries)[i].kind() == "self";
    }
    return namesProgram;
}

} // namespace tovik
