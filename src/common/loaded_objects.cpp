#include "common/loaded_objects.hpp"

#include "common/hex.hpp"
#include "common/limits.hpp"
#include "common/read_file.hpp"
#include "common/system_calls.hpp"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>

#include <cstring>
#include <limits>
#include <string_view>

namespace tovik {

namespace {

// The GNU build ID among the notes in `notes`, whose entries are aligned to
// `align` bytes.
std::optional<std::string> buildIdNote(std::string_view notes, size_t align)
{
    align = align == 8 ? 8 : 4;
    auto padded = [align](size_t offset) { return (offset + align - 1) & ~(align - 1); };
    size_t at = 0;
    while (at + sizeof(ElfW(Nhdr)) <= notes.size()) {
        ElfW(Nhdr) entry;
        std::memcpy(&entry, notes.data() + at, sizeof entry);
        // The name follows the header, and the description the name, each
        // starting at the segment's alignment (the header is 12 bytes: with
        // an alignment of 8, the name's padding makes up for it).
        const size_t name = at + sizeof entry;
        if (entry.n_namesz > notes.size() - name)
            break;
        const size_t description = padded(name + entry.n_namesz);
        if (description > notes.size() || entry.n_descsz > notes.size() - description)
            break;
        if (entry.n_type == NT_GNU_BUILD_ID && entry.n_namesz == 4 &&
            notes.substr(name, 4) == std::string_view("GNU", 4))
            return hexDigits(notes.substr(description, entry.n_descsz));
        at = padded(description + entry.n_descsz);
    }
    return std::nullopt;
}

// Objects of this machine's kind, which is all this process loads.
constexpr unsigned char nativeClass = __ELF_NATIVE_CLASS == 64 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char nativeData = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;

} // namespace

std::vector<LoadedObject> loadedObjects()
{
    std::vector<LoadedObject> objects;
    ::dl_iterate_phdr(
        [](dl_phdr_info* object, size_t, void* data) {
            auto& objects = *static_cast<std::vector<LoadedObject>*>(data);
            std::string id;
            for (int i = 0; i < object->dlpi_phnum && id.empty(); ++i) {
                const ElfW(Phdr)& header = object->dlpi_phdr[i];
                if (header.p_type == PT_NOTE)
                    id = buildIdNote({reinterpret_cast<const char*>(object->dlpi_addr + header.p_vaddr),
                                      static_cast<size_t>(header.p_memsz)},
                                     header.p_align)
                             .value_or("");
            }
            objects.push_back({object->dlpi_name ? object->dlpi_name : "", std::move(id)});
            return 0;
        },
        &objects);
    return objects;
}

std::optional<std::string> fileBuildId(int fd, const std::string& path)
{
    // The headers and the notes lie in the first page of every object a
    // linker makes: one read serves them, and one more for anything past it.
    std::string start(4096, '\0');
    auto read = system::pread(fd, start, 0, path);
    if (!read)
        return std::nullopt;
    start.resize(*read);
    auto bytesAt = [&](std::string& into, off_t at) {
        if (at >= 0 && static_cast<size_t>(at) + into.size() <= start.size()) {
            into.assign(start, static_cast<size_t>(at), into.size());
            return true;
        }
        auto read = system::pread(fd, into, at, path);
        return read && *read == into.size();
    };
    ElfW(Ehdr) header;
    if (start.size() < sizeof header)
        return std::nullopt;
    std::memcpy(&header, start.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != nativeClass ||
        header.e_ident[EI_DATA] != nativeData || header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum > 256)
        return std::nullopt;
    std::string headers(header.e_phnum * sizeof(ElfW(Phdr)), '\0');
    if (!bytesAt(headers, static_cast<off_t>(header.e_phoff)))
        return std::nullopt;
    size_t notesLeft = buildIdNotesCap;
    for (size_t i = 0; i < header.e_phnum; ++i) {
        ElfW(Phdr) segment;
        std::memcpy(&segment, headers.data() + i * sizeof segment, sizeof segment);
        // Notes are a few dozen bytes; more than a few pages are not ones to
        // trust.
        if (segment.p_type != PT_NOTE || segment.p_filesz == 0 || segment.p_filesz > notesLeft)
            continue;
        notesLeft -= segment.p_filesz;
        std::string notes(segment.p_filesz, '\0');
        // A segment that cannot be read holds no note; a later one may.
        if (segment.p_offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max()) ||
            !bytesAt(notes, static_cast<off_t>(segment.p_offset)))
            continue;
        if (auto id = buildIdNote(notes, segment.p_align))
            return id;
    }
    return std::nullopt;
}

} // namespace tovik
