#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.hpp"

namespace testing_support {

// Real files underneath, with chosen operations made to fail with a given fail, and a count of
// the writes that reached the files.
class FailingFiles : public platform::Files {
  public:
    explicit FailingFiles(platform::Files& real) : real_(real) {}

    bool exists(const std::string& path) override { return real_.exists(path); }
    platform::Result<void> remove(const std::string& path) override {
        if (removeFails)
            return *removeFails;
        return real_.remove(path);
    }
    platform::Result<void> copy(const std::string& from, const std::string& to) override {
        if (copyFails)
            return *copyFails;
        return real_.copy(from, to);
    }
    platform::Result<void> rename(const std::string& from, const std::string& to) override {
        renames.push_back(from + " -> " + to);
        if (const auto found = renameFailsInto.find(to); found != renameFailsInto.end()) {
            platform::Fail fail = found->second;
            renameFailsInto.erase(found);
            return fail;
        }
        return real_.rename(from, to);
    }
    platform::Result<void> createDirectories(const std::string& path) override {
        if (createFails)
            return *createFails;
        return real_.createDirectories(path);
    }
    platform::Result<std::string> readFile(const std::string& path) override {
        return real_.readFile(path);
    }
    platform::Result<void> writeFileAtomically(const std::string& path,
                                               std::string_view contents) override {
        ++writes;
        if (writeFails)
            return *writeFails;
        return real_.writeFileAtomically(path, contents);
    }

    std::optional<platform::Fail> removeFails;
    std::optional<platform::Fail> copyFails;
    // The next rename into each of these paths fails with the fail given.
    std::map<std::string, platform::Fail> renameFailsInto;
    std::optional<platform::Fail> createFails;
    std::optional<platform::Fail> writeFails;
    int writes = 0;
    std::vector<std::string> renames;  // "from -> to", in order

  private:
    platform::Files& real_;
};

}  // namespace testing_support
