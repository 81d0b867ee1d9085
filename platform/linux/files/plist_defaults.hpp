#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "platform/defaults.hpp"

namespace platform::linux_backend {

// The user's defaults as one XML property list, a dictionary of keys. Every change rewrites the
// file atomically and keeps the keys it does not touch.
class PlistDefaults final : public Defaults {
  public:
    explicit PlistDefaults(std::string path);

    // Integers as stored; reals are cut toward zero, booleans are 0 or 1, text is read as a
    // decimal number. Anything else, and a missing or unreadable file, reads as 0.
    std::int64_t integerForKey(std::string_view key) override;
    // A file that cannot be read but is there is left alone rather than replaced by one key.
    void setInteger(std::int64_t value, std::string_view key) override;

    const std::string& path() const { return path_; }

  private:
    std::mutex mutex_;
    const std::string path_;
};

// Where the defaults live: velmora/defaults.plist in the user's configuration folder
// (userFolders().config); nothing without one.
std::optional<std::string> defaultsPath(const std::string& configFolder);

}  // namespace platform::linux_backend
