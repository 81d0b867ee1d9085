#pragma once

#include <string>

namespace testing_support {

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes away. Its name has a space and a non-ASCII letter so that every path built on it
// exercises both.
class TemporaryFolder {
  public:
    TemporaryFolder();
    // Under `parent` instead: for a test whose files another user must reach, where the
    // temporary folder may be one only this user can enter.
    explicit TemporaryFolder(const std::string& parent);
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder();

    const std::string& path() const { return path_; }
    // path() + "/" + relative.
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

    // Writes a file, creating its folders first.
    void write(const std::string& relative, const std::string& contents) const;
    // The file's contents, or "<missing>".
    std::string read(const std::string& relative) const;
    bool exists(const std::string& relative) const;

  private:
    std::string path_;
};

}  // namespace testing_support
