// The build ID reader (src/common/loaded_objects.hpp) held to elfutils' libelf:
// where an object's program headers and its note segments lie within its
// first page, where every object a linker makes has them, and libelf reads
// those segments as notes to their end, fileBuildId() finds the GNU build ID
// note that libelf finds there, and none where libelf finds none.
#pragma once

#include "common/loaded_objects.hpp"

#include <gelf.h>
#include <libelf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tovik::fuzz::elf {

inline constexpr size_t firstPage = 4096;

inline std::string hex(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// Whether [offset, offset + size) lies within the first `limit` bytes.
inline bool within(uint64_t offset, uint64_t size, uint64_t limit) { return offset <= limit && size <= limit - offset; }

struct Release {
    void operator()(Elf* elf) const { elf_end(elf); }
};

// The build ID libelf finds in the note segments of `bytes`, in the order of
// the program headers (an empty text for none); nothing where the object is
// not of this machine's kind, or its headers or a note segment before the
// one that holds the ID lie past the first page or end in bytes that libelf
// reads as no note.
inline std::optional<std::string> libelfBuildId(std::string_view bytes)
{
    if (elf_version(EV_CURRENT) == EV_NONE)
        return std::nullopt;
    std::string image(bytes);
    std::unique_ptr<Elf, Release> elf(elf_memory(image.data(), image.size()));
    GElf_Ehdr header;
    if (!elf || elf_kind(elf.get()) != ELF_K_ELF || !gelf_getehdr(elf.get(), &header))
        return std::nullopt;
    const uint64_t limit = std::min<uint64_t>(firstPage, bytes.size());
    if (header.e_ident[EI_CLASS] != (sizeof(ElfW(Addr)) == 8 ? ELFCLASS64 : ELFCLASS32) ||
        header.e_ident[EI_DATA] != (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB) ||
        header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum >= PN_XNUM ||
        !within(header.e_phoff, uint64_t{header.e_phnum} * sizeof(ElfW(Phdr)), limit))
        return std::nullopt;
    for (size_t i = 0; i < header.e_phnum; ++i) {
        GElf_Phdr segment;
        if (!gelf_getphdr(elf.get(), static_cast<int>(i), &segment))
            return std::nullopt;
        if (segment.p_type != PT_NOTE || segment.p_filesz == 0)
            continue;
        if (!within(segment.p_offset, segment.p_filesz, limit))
            return std::nullopt;
        Elf_Data* notes = elf_getdata_rawchunk(elf.get(), static_cast<int64_t>(segment.p_offset), segment.p_filesz,
                                               segment.p_align == 8 ? ELF_T_NHDR8 : ELF_T_NHDR);
        if (!notes)
            return std::nullopt;
        GElf_Nhdr note;
        size_t name = 0, description = 0, next = 0;
        for (size_t at = 0; (at = gelf_getnote(notes, at, &note, &name, &description)) != 0; next = at) {
            const char* data = static_cast<const char*>(notes->d_buf);
            if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(data + name, "GNU", 4) == 0)
                return hex({data + description, note.n_descsz});
        }
        // What follows the last note libelf reads is no note it reads (one
        // without its padding, say): the reader may read more there.
        if (next != notes->d_size)
            return std::nullopt;
    }
    return std::string();
}

inline std::string checkNotes(std::string_view input)
{
    const int fd = memfd_create("fuzz-input", MFD_CLOEXEC);
    if (fd < 0)
        return "memfd_create failed";
    bool written = true;
    for (size_t at = 0; written && at < input.size();) {
        const ssize_t count = ::write(fd, input.data() + at, input.size() - at);
        written = count > 0;
        at += written ? static_cast<size_t>(count) : 0;
    }
    const std::optional<std::string> found = written ? fileBuildId(fd, "fuzz input") : std::nullopt;
    ::close(fd);
    if (!written)
        return "writing the input to a memory file failed";
    const std::optional<std::string> expected = libelfBuildId(input);
    if (expected && found.value_or("") != *expected)
        return "fileBuildId: \"" + found.value_or("") + "\", libelf \"" + *expected + "\"";
    return {};
}

} // namespace tovik::fuzz::elf
