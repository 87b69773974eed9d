// What a picture was drawn with besides the picture itself, as a record the
// next boot can check by reading files alone, without the image library: the
// way fontconfig checks its caches against the folders they describe and a
// build tool checks a target against the files it was made from.
//
// Each entry names a file, a folder or a setting and what it was:
// - a shared object that ran, by the build ID in its ELF notes (the drawing
//   part, the image library, its coders and the codecs beneath them), and
//   the program itself by its own; with how its file was seen, so that a
//   file still seen so need not be read, as git rehashes only the files
//   whose status differs from what its index holds;
// - a configuration file or folder the drawing consulted or would consult,
//   by its type and mode, size and modification time, or as absent:
//   a type map or policy that appears where the library looks counts;
// - a file by its bytes (the face the text is drawn in);
// - the environment variables that steer the library and what it loads;
// - a value (the face as the library names it).
//
// The record is text; its bytes go into the picture's key, so a record
// changed in any way is another picture.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovik {

inline constexpr std::string_view recordFormat = "tovik-wallpaper-record-1\n"; // a record's first line

// One entry of a record: a kind and up to three fields, viewed in the
// record's text.
struct RecordEntry {
    std::array<std::string_view, 4> fields;
    size_t count = 0;
    std::string_view kind() const { return fields[0]; }
    bool is(std::string_view kind, size_t fieldCount) const { return count == fieldCount && fields[0] == kind; }
};

// An entry as the record's text holds it: each field its length, a colon and
// its bytes, a space between them and a line feed after the last.
std::string recordLine(std::string_view kind, std::initializer_list<std::string_view> fields);

// The entries of `record`, in order; nothing for a text that is not a record
// of this version, or is past recordCap or recordEntryCap.
std::optional<std::vector<RecordEntry>> readRecord(std::string_view record);

class DependencyRecord {
public:
    DependencyRecord();

    // A loaded object (see loadedObjects()): by its build ID, and how its
    // file is seen where that file has that build ID and has not changed in
    // the last moments; or its bytes where it has none. The program
    // itself (its path empty) by its own.
    void addObject(const std::string& path, const std::string& buildId);
    // A file or folder by its identity, or as absent.
    void addFile(const std::string& path);
    // As addFile(), where there is something at `path`; false, and nothing
    // added, where there is not.
    bool addFileIfPresent(const std::string& path);
    // A file by its bytes.
    void addBytes(const std::string& path);
    void addValue(std::string_view name, std::string_view value);
    // The variables that steer the library, fontconfig and the loader, as
    // steeringEnvironment() gave them.
    void addEnvironment(std::string_view environment);

    const std::string& text() const { return m_text; }

private:
    std::string m_text;
};

// The variables that steer the library, fontconfig and the loader, as they
// are now, in one text.
std::string steeringEnvironment();

// Whether everything `record` lists is as it was: each object's build ID
// (read where its file is not seen as recorded), each file's identity or
// absence, each file's bytes, the environment and the program that runs.
// A record that is not one (damaged, another version's, naming no program,
// past the budget above) does not hold. Nothing it lists is opened but a
// regular file: a device is never opened (a watchdog's reboots the board
// when closed without its magic byte), nor a FIFO; either counts as changed.
bool recordHolds(std::string_view record);

} // namespace tovik
