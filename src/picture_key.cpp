#include "picture_key.hpp"

#include "magick_api.hpp"
#include "read_file.hpp"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <memory>

namespace tovik {

namespace {

constexpr std::string_view attributeFormat = "tovik-wallpaper-picture-1";

// A wallpaper is a JPEG of a few megabytes at most.
constexpr off_t wallpaperCap = 256 * 1024 * 1024;

// Each field with its length in front, so that no two different sets of
// fields make the same bytes.
void addField(std::string& key, std::string_view field)
{
    key += std::to_string(field.size());
    key += ':';
    key += field;
    key += '\n';
}

// The GNU build ID of a loaded object: the linker's hash of its contents.
std::string_view buildId(const dl_phdr_info* object)
{
    for (int i = 0; i < object->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = object->dlpi_phdr[i];
        if (header.p_type != PT_NOTE)
            continue;
        const size_t align = header.p_align == 8 ? 8 : 4;
        auto padded = [align](size_t size) { return (size + align - 1) & ~(align - 1); };
        const char* note = reinterpret_cast<const char*>(object->dlpi_addr + header.p_vaddr);
        const char* end = note + header.p_memsz;
        while (note + sizeof(ElfW(Nhdr)) <= end) {
            const auto* entry = reinterpret_cast<const ElfW(Nhdr)*>(note);
            const char* name = note + sizeof(ElfW(Nhdr));
            const char* description = name + padded(entry->n_namesz);
            if (description + entry->n_descsz > end)
                break;
            if (entry->n_type == NT_GNU_BUILD_ID && entry->n_namesz == 4 &&
                std::string_view(name, 4) == std::string_view("GNU", 4))
                return {description, entry->n_descsz};
            note = description + padded(entry->n_descsz);
        }
    }
    return {};
}

std::string fileIdentity(const char* path)
{
    struct stat st;
    if (::stat(path, &st) != 0)
        return "missing";
    return std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
        std::to_string(st.st_mtim.tv_nsec);
}

// Every object of the process by name and build: the program itself, the
// image library and what it draws with (FreeType, fontconfig). An object
// without a build ID is known by its file's size and modification time.
void addLoadedObjects(std::string& key)
{
    ::dl_iterate_phdr(
        [](dl_phdr_info* object, size_t, void* data) {
            std::string& key = *static_cast<std::string*>(data);
            std::string_view id = buildId(object);
            const char* name = object->dlpi_name ? object->dlpi_name : "";
            addField(key, name);
            if (!id.empty())
                addField(key, id);
            else if (*name)
                addField(key, fileIdentity(name));
            else
                addField(key, "no build id");
            return 0;
        },
        &key);
}

// A font file by its bytes: a face replaced by another of the same size and
// time draws differently.
constexpr off_t fontCap = 64 * 1024 * 1024;

std::optional<std::string> fileContent(const char* path)
{
    struct stat st;
    auto file = openRegularFile(path, st);
    if (!file)
        return std::nullopt;
    auto hash = hashFile(file->get(), fontCap, path);
    if (!hash)
        return std::nullopt;
    return std::string(path) + " " + hash->hex();
}

struct PolicyValueRelease {
    void operator()(char* value) const { DestroyString(value); }
};

// The font the library draws `fontName` with, as its text rendering picks
// it: a file of that name in the working folder, else the system's font
// policy when it names a file, else the type entry of that name. Nothing
// when it is a file of that name (relative, so not pinned down) or when
// there is no entry, as the library's substitute is only picked while
// drawing.
std::optional<std::string> fontIdentity(const char* fontName)
{
    if (IsPathAccessible(fontName) != MagickFalse)
        return std::nullopt;
    std::unique_ptr<char, PolicyValueRelease> policyFont(GetPolicyValue("system:font"));
    if (policyFont && IsPathAccessible(policyFont.get()) != MagickFalse) {
        std::optional<std::string> content = fileContent(policyFont.get());
        if (!content)
            return std::nullopt;
        std::string identity;
        addField(identity, "policy");
        addField(identity, *content);
        return identity;
    }
    std::unique_ptr<ExceptionInfo, decltype(&DestroyExceptionInfo)> exception(AcquireExceptionInfo(),
                                                                              &DestroyExceptionInfo);
    const TypeInfo* type = GetTypeInfo(fontName, exception.get());
    if (!type || !type->glyphs)
        return std::nullopt;
    std::string identity;
    for (const char* field :
         {type->name, type->glyphs, type->metrics, type->encoding, type->family, type->foundry, type->format})
        addField(identity, field ? field : "");
    addField(identity,
             std::to_string(type->face) + " " + std::to_string(static_cast<int>(type->style)) + " " +
                 std::to_string(static_cast<int>(type->stretch)) + " " + std::to_string(type->weight));
    std::optional<std::string> glyphs = fileContent(type->glyphs);
    if (!glyphs)
        return std::nullopt;
    addField(identity, *glyphs);
    // Type 1 faces take their metrics from a second file.
    if (type->metrics && *type->metrics) {
        std::optional<std::string> metrics = fileContent(type->metrics);
        addField(identity, metrics ? *metrics : "no metrics");
    }
    return identity;
}

} // namespace

std::optional<Hash128> pictureKey(const PictureInputs& inputs, const char* fontName)
{
    std::optional<std::string> font = fontIdentity(fontName);
    if (!font)
        return std::nullopt;
    std::string key;
    addField(key, attributeFormat);
    for (const std::string& text : inputs.texts)
        addField(key, text);
    addField(key, inputs.drawingSettings);
    addField(key, inputs.photograph.hex());
    addField(key, *font);
    addField(key, TOVIK_VERSION);
    addField(key, GetMagickVersion(nullptr));
    addLoadedObjects(key);
    return hashBytes(key);
}

std::string pictureAttributeValue(Hash128 key, Hash128 content)
{
    return std::string(attributeFormat) + " " + key.hex() + " " + content.hex();
}

bool fileShowsPicture(const std::string& path, Hash128 key)
{
    // O_NOFOLLOW: a link put in the wallpaper's place is not the wallpaper.
    // A FIFO or a device there must not hold the run either.
    struct stat st;
    auto file = openRegularFile(path, st, O_NOFOLLOW);
    if (!file)
        return false;
    char value[128];
    ssize_t length = ::fgetxattr(file->get(), pictureAttributeName, value, sizeof value);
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

} // namespace tovik
