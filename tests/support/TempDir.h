#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it at the end of a test.
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

class TempDir {
public:
    explicit TempDir(const std::string& tag = "brondel");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    // Writes bytes to a file below the folder (creating sub-folders) and answers its full path.
    std::string write(const std::string& relative, const std::vector<unsigned char>& bytes) const;
    std::string write(const std::string& relative, const std::string& text) const;

private:
    std::filesystem::path path_;
};

// Where tests leave files for a person to look at (screenshots, renders): $BRONDEL_TEST_OUTPUT or /tmp.
std::filesystem::path testOutputFolder();

} // namespace testsupport
