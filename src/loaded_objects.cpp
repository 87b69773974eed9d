#include "loaded_objects.hpp"

#include <elf.h>
#include <link.h>
#include <sys/stat.h>

#include <string_view>

namespace tovik {

namespace {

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

std::string hex(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

} // namespace

std::string loadedObjects()
{
    std::string objects;
    ::dl_iterate_phdr(
        [](dl_phdr_info* object, size_t, void* data) {
            std::string& objects = *static_cast<std::string*>(data);
            std::string_view id = buildId(object);
            const char* name = object->dlpi_name ? object->dlpi_name : "";
            objects += name;
            objects += ' ';
            if (!id.empty())
                objects += "build " + hex(id);
            else if (*name)
                objects += "file " + fileIdentity(name);
            else
                objects += "no build id";
            objects += '\n';
            return 0;
        },
        &objects);
    return objects;
}

} // namespace tovik
