#include "drawing/drawing_record.hpp"

#include "common/dependency_record.hpp"
#include "common/limits.hpp"
#include "common/loaded_objects.hpp"
#include "common/read_file.hpp"

#include "drawing/magick_api.hpp"

#include <dirent.h>
#include <fontconfig/fontconfig.h>

#include <memory>
#include <set>

namespace tovik {

namespace {

// The configuration files the library reads, each looked for in every
// folder of its search path (the folders the environment names first).
constexpr const char* libraryConfiguration[] = {
    "type.xml", "policy.xml", "colors.xml", "coder.xml",   "magic.xml",      "delegates.xml",
    "log.xml",  "locale.xml", "mime.xml",   "english.xml", "thresholds.xml", "configure.xml",
};

void addWithIncludes(DependencyRecord& record, std::set<std::string>& seen, const std::string& path, size_t depth)
{
    if (!seen.insert(path).second)
        return;
    // Most of the names looked for are in none of the folders: a folder's
    // own time changes when a name appears in it, and vouches for all that
    // are absent from it at once, as fontconfig's caches take it. Where the
    // folder itself is absent, so is everything in it.
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    if (!record.addFileIfPresent(path)) {
        const size_t last = folder.find_last_not_of('/');
        const std::string named = last != std::string::npos ? folder.substr(0, last + 1) : folder.empty() ? "." : "/";
        if (seen.insert(named).second)
            record.addFile(named);
        return;
    }
    if (depth >= includeDepth)
        return;
    auto content = readWholeFile(path, configurationCap);
    if (!content)
        return;
    for (size_t at = content->find("<include"); at != std::string::npos; at = content->find("<include", at + 1)) {
        const size_t file = content->find("file=", at);
        const size_t end = content->find('>', at);
        if (file == std::string::npos || file > end || file + 6 > content->size())
            continue;
        const char quote = (*content)[file + 5];
        const size_t close = content->find(quote, file + 6);
        if ((quote != '"' && quote != '\'') || close == std::string::npos || close > end)
            continue;
        const std::string name = content->substr(file + 6, close - file - 6);
        addWithIncludes(record, seen, name.starts_with('/') ? name : folder + name, depth + 1);
    }
}

struct ConfigRelease {
    void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};
struct ListRelease {
    void operator()(FcStrList* list) const { FcStrListDone(list); }
};

template<typename Each>
void forEach(FcStrList* list, Each each)
{
    std::unique_ptr<FcStrList, ListRelease> owned(list);
    while (FcChar8* item = owned ? FcStrListNext(owned.get()) : nullptr)
        each(std::string(reinterpret_cast<const char*>(item)));
}

// A font folder and every folder beneath it, as fontconfig scans them: a
// face added or removed anywhere changes its folder.
void addFolderTree(DependencyRecord& record, std::set<std::string>& seen, const std::string& folder, size_t depth)
{
    // fontconfig lists the folders it found beneath those configured too.
    if (!seen.insert(folder).second)
        return;
    record.addFile(folder);
    struct Closer {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    std::unique_ptr<DIR, Closer> entries(depth < includeDepth ? ::opendir(folder.c_str()) : nullptr);
    while (const dirent* entry = entries ? ::readdir(entries.get()) : nullptr) {
        const std::string name = entry->d_name;
        if (entry->d_type == DT_DIR && name != "." && name != "..")
            addFolderTree(record, seen, folder + "/" + name, depth + 1);
    }
}

} // namespace

FontConfiguration::FontConfiguration()
{
    // The current configuration, loaded as the library would load it, and
    // one reference more than the library's: its release then leaves it.
    if (FcInit())
        m_config = FcConfigReference(nullptr);
}

FontConfiguration::~FontConfiguration()
{
    if (m_config)
        FcConfigDestroy(m_config);
}

std::string drawingRecord(const FontChoice& font, std::string_view environment, const FontConfiguration& fonts)
{
    DependencyRecord record;
    record.addEnvironment(environment);
    // The kernel's own (the vDSO) has no file.
    for (const LoadedObject& object : loadedObjects())
        if (object.path.empty() || object.path.starts_with('/'))
            record.addObject(object.path, object.buildId);
    record.addFile("/etc/ld.so.cache");
    record.addFile("/etc/ld.so.preload");

    std::set<std::string> seen;
    for (const char* name : libraryConfiguration) {
        magick::Exception exception = magick::newException();
        LinkedListInfo* folders = GetConfigurePaths(name, exception.get());
        ResetLinkedListIterator(folders);
        while (const char* folder = static_cast<const char*>(GetNextValueInLinkedList(folders)))
            addWithIncludes(record, seen, std::string(folder) + name, 0);
        DestroyLinkedList(folders, RelinquishMagickMemory);
    }

    // fontconfig's configuration as the library read it, else as it reads
    // it now (no fonts loaded).
    std::unique_ptr<FcConfig, ConfigRelease> own(fonts.get() ? nullptr : FcInitLoadConfig());
    if (FcConfig* config = fonts.get() ? fonts.get() : own.get()) {
        forEach(FcConfigGetConfigFiles(config), [&](const std::string& file) { record.addFile(file); });
        forEach(FcConfigGetConfigDirs(config), [&](const std::string& folder) { record.addFile(folder); });
        std::set<std::string> fontFolders;
        forEach(FcConfigGetFontDirs(config),
                [&](const std::string& folder) { addFolderTree(record, fontFolders, folder, 0); });
    }

    record.addValue("font", font.identity.value_or(""));
    for (const std::string& file : font.files)
        record.addBytes(file);
    return record.text();
}

} // namespace tovik
