/*
 * Makes a uniquely named folder under /tmp and deletes it recursively on destruction; a failure to
 * make it becomes a gtest failure.
 */
#pragma once
// A private folder for one test, removed with everything in it at the end.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

class TempDir {
public:
    explicit TempDir(const char* prefix = "orvalin")
    {
        // mkdtemp writes the unique name over the six X's in place, so it needs a writable string.
        std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            ADD_FAILURE() << "cannot make a folder like " << pattern << ": "
                          << std::strerror(errno);
        fPath = pattern;
    }
    ~TempDir()
    {
        // Given an error_code, remove_all does not throw a filesystem error out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(fPath, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return fPath; }
    std::string operator/(const std::string& name) const { return (fPath / name).string(); }

private:
    std::filesystem::path fPath;
};
