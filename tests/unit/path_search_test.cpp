// Finding a command through PATH as a program running as root must: in
// order, executable files only, and never through a relative folder.
#include "boot/path_search.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>

using tovik::test::TempDir;
namespace fs = std::filesystem;

namespace {

const fs::perms executable = fs::perms(0755);
const fs::perms plain = fs::perms(0644);

// A tree of candidate directories for the program "tool":
//   cwd/tool                    executable, found through "", "." and relative entries
//   a/tool, b/tool              executable
//   noexec/tool, relnoexec/tool not executable
//   isdir/tool                  a directory
//   ownerx/tool                 executable by its owner only
//   link/tool                   symbolic link to a/tool
//   dangling/tool               symbolic link to nothing
//   empty/                      no tool
//   rel/tool                    executable, reached as the relative entry "rel"
class LookPath : public testing::Test {
protected:
    void SetUp() override
    {
        char* cwd = ::getcwd(nullptr, 0);
        ASSERT_NE(cwd, nullptr);
        m_savedCwd = cwd;
        std::free(cwd);

        const std::string script = "#!/bin/sh\nexit 0\n";
        m_dir.write("cwd/tool", script, executable);
        m_dir.write("a/tool", script, executable);
        m_dir.write("b/tool", script, executable);
        m_dir.write("noexec/tool", script, plain);
        m_dir.write("cwd/relnoexec/tool", script, plain);
        fs::create_directories(m_dir / "isdir/tool");
        m_dir.write("ownerx/tool", script, fs::perms::owner_exec | fs::perms::owner_read);
        fs::create_directories(m_dir / "link");
        fs::create_symlink(m_dir / "a/tool", m_dir / "link/tool");
        fs::create_directories(m_dir / "dangling");
        fs::create_symlink(m_dir / "nowhere/tool", m_dir / "dangling/tool");
        fs::create_directories(m_dir / "empty");
        fs::create_directories(m_dir / "cwd/empty");
        m_dir.write("cwd/rel/tool", script, executable);
    }
    void TearDown() override { EXPECT_EQ(::chdir(m_savedCwd.c_str()), 0); }

    // "@x" stands for the absolute path of the tree's folder x.
    std::string expand(std::string text) const
    {
        for (size_t at; (at = text.find('@')) != std::string::npos;) {
            size_t end = text.find_first_of(":/", at);
            if (end == std::string::npos)
                end = text.size();
            text.replace(at, end - at, (m_dir / text.substr(at + 1, end - at - 1)).string());
        }
        return text;
    }

    TempDir m_dir;
    std::string m_savedCwd;
};

struct LookPathCase {
    const char* path;                    // PATH, with @folder for absolute folders; nullptr for none
    const char* cwd;                     // folder of the tree to run in
    std::optional<std::string> expected; // @folder/tool, or no match
};

TEST_F(LookPath, SearchesInOrderAndRefusesRelativeMatches)
{
    const LookPathCase cases[] = {
        {"@a:@b", "cwd", "@a/tool"},
        {"@b:@a", "cwd", "@b/tool"},
        {"@empty:@b", "cwd", "@b/tool"},
        {"@noexec:@b", "cwd", "@b/tool"},
        {"@isdir:@b", "cwd", "@b/tool"},
        {"@dangling:@b", "cwd", "@b/tool"},
        {"@link:@b", "cwd", "@link/tool"},
        {"@ownerx:@b", "cwd", "@ownerx/tool"},
        {"@nowhere:@empty:@b", "cwd", "@b/tool"},
        {"@b:", "cwd", "@b/tool"},
        {"@b::.", "cwd", "@b/tool"},
        {"@empty", "cwd", std::nullopt},
        {"@noexec", "cwd", std::nullopt},
        {"@isdir", "cwd", std::nullopt},
        // The current directory as an empty entry or ".", and other relative
        // entries: a match there is refused and the search ends.
        {":@b", "cwd", std::nullopt},
        {"@empty::@b", "cwd", std::nullopt},
        {"@empty:", "cwd", std::nullopt},
        {".:@b", "cwd", std::nullopt},
        {"./:@b", "cwd", std::nullopt},
        {"rel:@b", "cwd", std::nullopt},
        {"./rel:@b", "cwd", std::nullopt},
        {"../cwd/rel:@b", "cwd", std::nullopt},
        // A relative entry without an executable tool lets the search go on.
        {"nothere:@b", "cwd", "@b/tool"},
        {"empty:@b", "cwd", "@b/tool"},
        {"relnoexec:@b", "cwd", "@b/tool"},
        {":@b", "empty", "@b/tool"},
        {".::@b", "empty", "@b/tool"},
        // An empty or unset PATH finds nothing, even with the tool in the
        // current directory.
        {"", "cwd", std::nullopt},
        {nullptr, "cwd", std::nullopt},
    };
    for (const LookPathCase& c : cases) {
        SCOPED_TRACE((c.path ? std::string("PATH=") + c.path : std::string("no PATH")) + " in " + c.cwd);
        ASSERT_EQ(::chdir((m_dir / c.cwd).c_str()), 0);
        std::string searchPath = c.path ? expand(c.path) : "";
        auto found = tovik::lookPath("tool", c.path ? searchPath.c_str() : nullptr);
        if (c.expected) {
            ASSERT_TRUE(found.has_value()) << found.error().text;
            EXPECT_EQ(*found, expand(*c.expected));
        } else {
            EXPECT_FALSE(found.has_value()) << *found;
        }
    }
}

} // namespace
