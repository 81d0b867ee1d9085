#include "platform/user_folders.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

struct FolderCase {
    const char* name;
    std::string chosen;  // XDG_CONFIG_HOME or XDG_DATA_HOME
    std::string home;
    std::string config;
    std::string data;
};

class UserFoldersTest : public testing::TestWithParam<FolderCase> {};

TEST_P(UserFoldersTest, ChosenFolderElseBesideHome) {
    const auto& [name, chosen, home, config, data] = GetParam();
    EXPECT_EQ(platform::configFolder(chosen, home), config);
    EXPECT_EQ(platform::dataFolder(chosen, home), data);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UserFoldersTest,
    testing::Values(FolderCase{"absolute choice wins", "/x/conf", "/home/zoe", "/x/conf",
                               "/x/conf"},
                    FolderCase{"absolute choice without home", "/x/conf", "", "/x/conf", "/x/conf"},
                    FolderCase{"nothing chosen", "", "/home/zoe", "/home/zoe/.config",
                               "/home/zoe/.local/share"},
                    FolderCase{"relative choice ignored", "conf", "/home/zoe", "/home/zoe/.config",
                               "/home/zoe/.local/share"},
                    FolderCase{"dot choice ignored", "./conf", "/home/zoe", "/home/zoe/.config",
                               "/home/zoe/.local/share"},
                    FolderCase{"home with a trailing slash", "", "/home/zoe/", "/home/zoe/.config",
                               "/home/zoe/.local/share"},
                    FolderCase{"root as home", "", "/", "/.config", "/.local/share"},
                    FolderCase{"no home", "", "", "", ""},
                    FolderCase{"relative home is no home", "", "zoe", "", ""},
                    FolderCase{"relative choice and relative home", "rel", "home", "", ""}),
    [](const auto& param_info) {
        std::string name = param_info.param.name;
        for (char& c : name) {
            if (c == ' ')
                c = '_';
        }
        return name;
    });

}  // namespace
