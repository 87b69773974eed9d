// The record of what a picture was drawn with: it holds while everything it
// lists is as it was, and not once anything changes or the record itself is
// not one. What a boot does with it is tests/board/unchanged_boot_test.cpp's.
#include "common/dependency_record.hpp"
#include "common/loaded_objects.hpp"
#include "simulated_board.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

using tovik::DependencyRecord;
using tovik::recordHolds;
using tovik::test::TempDir;
using tovik::test::writeBytes;

namespace {

// The field after `id` in the record, where `id` is followed by one.
std::string fieldAfter(const std::string& record, const std::string& id)
{
    const size_t at = record.find(id);
    if (at == std::string::npos || record[at + id.size()] != ' ')
        return {};
    const size_t colon = record.find(':', at + id.size());
    return record.substr(colon + 1, std::stoul(record.substr(at + id.size() + 1, colon - at - id.size() - 1)));
}

// `object`'s bytes as another build of the same code would be: a byte of
// its build ID (`id`, in hex) changed.
std::string anotherBuild(std::string object, const std::string& id)
{
    std::string binary;
    for (size_t i = 0; i + 1 < id.size(); i += 2)
        binary += static_cast<char>(std::stoi(id.substr(i, 2), nullptr, 16));
    const size_t at = object.find(binary);
    if (at == std::string::npos)
        throw std::runtime_error("no build ID");
    object[at] ^= 0x5A;
    return object;
}

// A record of a drawing that used shared objects (the C library, loaded
// here as in the program, and a copy of it made just now), a configuration
// file, a folder, a file that was absent and a face, in a scratch folder.
struct Drawn {
    TempDir dir;
    std::string object;
    std::string objectId;
    std::string objectSeen; // how the C library's file was seen, as recorded
    std::string record;

    Drawn()
    {
        writeBytes(dir / "type.xml", "<typemap/>");
        writeBytes(dir / "face.ttf", std::string(4096, 'f'));
        std::filesystem::create_directory(dir / "fonts");
        DependencyRecord made;
        made.addEnvironment(tovik::steeringEnvironment());
        for (const tovik::LoadedObject& loaded : tovik::loadedObjects()) {
            if (loaded.path.empty())
                made.addObject(loaded.path, loaded.buildId);
            else if (loaded.path.find("/libc.so") != std::string::npos) {
                object = loaded.path;
                objectId = loaded.buildId;
                made.addObject(loaded.path, loaded.buildId);
                std::filesystem::copy_file(loaded.path, dir / "copy.so");
                made.addObject(dir / "copy.so", loaded.buildId);
            }
        }
        objectSeen = fieldAfter(made.text(), objectId);
        made.addFile(dir / "type.xml");
        made.addFile(dir / "fonts");
        made.addFile(dir / "policy.xml");
        made.addBytes(dir / "face.ttf");
        made.addValue("font", "Liberation-Sans-Bold");
        record = made.text();
    }
};

TEST(DependencyRecord, HoldsWhileNothingChanges)
{
    Drawn drawn;
    ASSERT_FALSE(drawn.object.empty()) << "the C library is not loaded";
    // The C library's file changed long ago: the record says how it was
    // seen. Its copy, made just now, could still change within the clock's
    // tick unseen: the record says nothing of how it was seen, and its
    // build ID is read at every check.
    EXPECT_NE(drawn.objectSeen, "");
    EXPECT_NE(drawn.record.find(":" + drawn.objectId + "\n"), std::string::npos);
    EXPECT_TRUE(recordHolds(drawn.record));
    EXPECT_TRUE(recordHolds(drawn.record)) << "checking changed something";
}

// An object seen otherwise than recorded (written again as it was, a package
// installed again) is checked by its build ID, which is the same.
TEST(DependencyRecord, HoldsForAnObjectSeenOtherwiseOfTheSameBuild)
{
    Drawn drawn;
    ASSERT_NE(drawn.objectSeen, "");
    std::string record = drawn.record;
    const std::string seen = drawn.objectSeen;
    std::string other = seen;
    other.back() = other.back() == '0' ? '1' : '0';
    record.replace(record.find(seen), seen.size(), other);
    EXPECT_TRUE(recordHolds(record));
}

struct Change {
    const char* name;
    friend void PrintTo(const Change& c, std::ostream* os) { *os << c.name; }
    std::function<void(Drawn&)> make;
};

class RecordAfter : public testing::TestWithParam<Change> {};

TEST_P(RecordAfter, DoesNotHold)
{
    Drawn drawn;
    GetParam().make(drawn);
    EXPECT_FALSE(recordHolds(drawn.record));
    ::unsetenv("MAGICK_THREAD_LIMIT");
}

// Another time, to the nanosecond, with nothing else different.
void touchLater(const std::filesystem::path& path)
{
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_nsec = (times[1].tv_nsec + 1) % 1000000000;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// `from` in the record replaced by `to`, once.
void edit(std::string& record, const std::string& from, const std::string& to)
{
    const size_t at = record.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    record.replace(at, from.size(), to);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, RecordAfter,
    testing::Values(Change{"FileTouched", [](Drawn& d) { touchLater(d.dir / "type.xml"); }},
                    Change{"FileRemoved", [](Drawn& d) { std::filesystem::remove(d.dir / "type.xml"); }},
                    Change{"AbsentFileAppears", [](Drawn& d) { writeBytes(d.dir / "policy.xml", "<policymap/>"); }},
                    Change{"FolderTouched", [](Drawn& d) { touchLater(d.dir / "fonts"); }},
                    // The same size and time: only the bytes tell.
                    Change{"FaceBytesChanged",
                           [](Drawn& d) {
                               struct stat st;
                               ASSERT_EQ(::stat((d.dir / "face.ttf").c_str(), &st), 0);
                               writeBytes(d.dir / "face.ttf", std::string(4095, 'f') + "g");
                               timespec times[2] = {st.st_atim, st.st_mtim};
                               ASSERT_EQ(::utimensat(AT_FDCWD, (d.dir / "face.ttf").c_str(), times, 0), 0);
                           }},
                    Change{"SteeringVariableSet", [](Drawn&) { ::setenv("MAGICK_THREAD_LIMIT", "1", 1); }},
                    // The recorded object's file is another build's now, seen
                    // otherwise.
                    Change{"ObjectOfAnotherBuild",
                           [](Drawn& d) {
                               ASSERT_NE(d.objectSeen, "");
                               const std::string id =
                                   d.objectId + " " + std::to_string(d.objectSeen.size()) + ":" + d.objectSeen;
                               std::string other = id;
                               other[0] = other[0] == '0' ? '1' : '0';
                               other.back() = other.back() == '0' ? '1' : '0';
                               edit(d.record, id, other);
                           }},
                    // Written again as another build at once, at the same size
                    // and modification time, maybe within the clock's tick.
                    Change{"ObjectRewrittenJustAfterItsRecord",
                           [](Drawn& d) {
                               const std::filesystem::path copy = d.dir / "copy.so";
                               struct stat st;
                               ASSERT_EQ(::stat(copy.c_str(), &st), 0);
                               writeBytes(copy, anotherBuild(tovik::test::readBytes(copy), d.objectId));
                               timespec times[2] = {st.st_atim, st.st_mtim};
                               ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
                           }},
                    Change{"AnotherProgram",
                           [](Drawn& d) {
                               const std::string self = "4:self 46:build ";
                               const size_t at = d.record.find(self);
                               ASSERT_NE(at, std::string::npos);
                               char& digit = d.record[at + self.size()];
                               digit = digit == '0' ? '1' : '0';
                           }},
                    // Not a record, or not one of this version.
                    Change{"Empty", [](Drawn& d) { d.record.clear(); }},
                    Change{"AnotherVersion",
                           [](Drawn& d) { edit(d.record, "tovik-wallpaper-record-1", "tovik-wallpaper-record-2"); }},
                    Change{"NoEntries", [](Drawn& d) { d.record = "tovik-wallpaper-record-1\n"; }},
                    Change{"CutShort", [](Drawn& d) { d.record.resize(d.record.size() - 5); }},
                    Change{"LengthPastTheEnd", [](Drawn& d) { d.record += "4:file 999:/x\n"; }},
                    Change{"LengthNotANumber", [](Drawn& d) { d.record += "4:file x:/ 6:absent\n"; }},
                    Change{"UnknownKind", [](Drawn& d) { d.record += "5:other 2:/x\n"; }},
                    Change{"FieldMissing", [](Drawn& d) { d.record += "4:file 2:/x\n"; }},
                    Change{"FieldTooMany", [](Drawn& d) { d.record += "4:file 2:/x 6:absent 6:absent\n"; }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
