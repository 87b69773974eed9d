/*
 * Lists the objects the dynamic linker has mapped, one line of text for each, in the order the
 * linker reports them. An object's identity comes from the build ID note already in memory, and a
 * file is opened and hashed only for an object without one. Where that fails too, a fixed word
 * stands in for the hash, so the object still gets its line.
 */
#include "loaded_objects.hpp"

#include "content_hash.hpp"
#include "read_file.hpp"

#include <elf.h>
#include <link.h>
#include <sys/stat.h>

#include <string_view>

namespace tovik {

namespace {

// The view points into the object's own mapped memory, so it holds only while that object stays
// loaded. It is empty when no build ID note is found.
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
            // The name size of 4 counts the terminating zero, and the comparison takes in that
            // zero as well.
            if (entry->n_type == NT_GNU_BUILD_ID && entry->n_namesz == 4 &&
                std::string_view(name, 4) == std::string_view("GNU", 4))
                return {description, entry->n_descsz};
            note = description + padded(entry->n_descsz);
        }
    }
    return {};
}

// An object built without a build ID (by a linker told not to make one) is
// known by its bytes: a rebuilt object is another object.
constexpr off_t objectCap = 1024 * 1024 * 1024;

std::string fileIdentity(const char* path)
{
    struct stat st;
    auto file = openRegularFile(path, st);
    if (!file)
        return "missing";
    auto hash = hashFile(file->get(), objectCap, path);
    return hash ? hash->hex() : "unreadable";
}

std::string hex(std::string_view bytes)
{
    // Bytes are read as unsigned so that the shift gives an index from 0 to 15: 0xA7 becomes "a7".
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
            // The callback can capture nothing, being passed as a plain function pointer, so the
            // string arrives through `data`.
            std::string& objects = *static_cast<std::string*>(data);
            std::string_view id = buildId(object);
            const char* name = object->dlpi_name ? object->dlpi_name : "";
            objects += name;
            objects += ' ';
            // The program itself has no name here: its file is the kernel's
            // record of what runs.
            if (!id.empty())
                objects += "build " + hex(id);
            else
                objects += "file " + fileIdentity(*name ? name : "/proc/self/exe");
            objects += '\n';
            // Any other value would end the walk at this object.
            return 0;
        },
        &objects);
    return objects;
}

} // namespace tovik
