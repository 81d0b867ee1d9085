#include "platform/user_folders.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    const char* name;
    std::string chosen;  // XDG_CONFIG_HOME or XDG_DATA_HOME
    std::string home;
    std::string config;
    std::string data;
};

class UserFoldersTest : public testing::TestWithParam<Case> {};

TEST_P(UserFoldersTest, ChosenFolderElseBesideHome) {
    const auto& [name, chosen, home, config, data] = GetParam();
    EXPECT_EQ(platform::configFolder(chosen, home), config);
    EXPECT_EQ(platform::dataFolder(chosen, home), data);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UserFoldersTest,
    testing::Values(Case{"absolute choice wins", "/x/conf", "/home/zoe", "/x/conf", "/x/conf"},
                    Case{"absolute choice without home", "/x/conf", "", "/x/conf", "/x/conf"},
                    Case{"nothing chosen", "", "/home/zoe", "/home/zoe/.config",
                         "/home/zoe/.local/share"},
                    Case{"relative choice ignored", "conf", "/home/zoe", "/home/zoe/.config",
                         "/home/zoe/.local/share"},
                    Case{"dot choice ignored", "./conf", "/home/zoe", "/home/zoe/.config",
                         "/home/zoe/.local/share"},
                    Case{"home with a trailing slash", "", "/home/zoe/", "/home/zoe/.config",
                         "/home/zoe/.local/share"},
                    Case{"root as home", "", "/", "/.config", "/.local/share"},
                    Case{"no home", "", "", "", ""},
                    Case{"relative home is no home", "", "zoe", "", ""},
                    Case{"relative choice and relative home", "rel", "home", "", ""}),
    [](const auto& param_info) {
        std::string name = param_info.param.name;
        for (char& c : name) {
            if (c == ' ')
                c = '_';
        }
        return name;
    });

}  // namespace
