// A throwaway folder for one test, removed with everything in it afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tovik::test {

// Makes a uniquely named directory below the system's temporary path when constructed and deletes
// the whole tree when destroyed, so what a test puts there lasts only as long as the object.
// write() and operator/ both resolve names against m_path, which the constructor alone sets.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp() overwrites the six X in place, so pattern must be a writable buffer and holds
        // the real name only after the call.
        std::string pattern = (std::filesystem::temp_directory_path() / "tovik-unit-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TempDir()
    {
        // The error_code overload reports a failed removal instead of throwing, since an exception
        // leaving a destructor would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    // A copy would delete the directory while the other object still used it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(std::string_view relative) const { return m_path / relative; }

    // Writes `bytes` exactly to `relative` (parent folders created) with `mode`.
    std::filesystem::path write(std::string_view relative, std::string_view bytes,
                                std::filesystem::perms mode = std::filesystem::perms(0644)) const
    {
        std::filesystem::path file = m_path / relative;
        std::filesystem::create_directories(file.parent_path());
        {
            // The inner block closes the file before its mode is changed.
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            if (!out)
                throw std::runtime_error("cannot write " + file.string());
        }
        // Set afterwards because the umask limits the mode a new file is created with.
        std::filesystem::permissions(file, mode);
        return file;
    }

private:
    std::filesystem::path m_path;
};

} // namespace tovik::test
