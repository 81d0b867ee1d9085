#include "platform/linux/files/user_folders.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/user_folders.hpp"

namespace {

using platform::linux_backend::userFolders;

// Sets (or, with nullopt, unsets) one variable and puts the old value back afterwards.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        apply(value);
    }
    ~ScopedVariable() { apply(old_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    void apply(const std::optional<std::string>& value) {
        if (value)
            ::setenv(name_, value->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    const char* name_;
    std::optional<std::string> old_;
};

TEST(UserFolders, ReadTheEnvironment) {
    ScopedVariable home("HOME", "/home/zoe");
    ScopedVariable config("XDG_CONFIG_HOME", "/srv/conf");
    ScopedVariable data("XDG_DATA_HOME", "relative/data");
    const auto folders = userFolders();
    EXPECT_EQ(folders.home, "/home/zoe");
    EXPECT_EQ(folders.config, "/srv/conf");
    EXPECT_EQ(folders.data, "/home/zoe/.local/share");
}

TEST(UserFolders, WithoutAUsableHomeThePasswordDatabaseAnswers) {
    const passwd* entry = ::getpwuid(::getuid());
    if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] != '/')
        GTEST_SKIP() << "this user has no home in the password database";
    const std::string expected = entry->pw_dir;
    ScopedVariable config("XDG_CONFIG_HOME", std::nullopt);
    for (const std::optional<std::string>& value :
         {std::optional<std::string>{}, std::optional<std::string>{""},
          std::optional<std::string>{"relative/home"}}) {
        ScopedVariable home("HOME", value);
        const auto folders = userFolders();
        EXPECT_EQ(folders.home, expected) << value.value_or("(unset)");
        EXPECT_EQ(folders.config, platform::configFolder("", expected));
    }
}

}  // namespace
