/*
 * The default renderer's config file: its lines and where it is.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "user_config.h"

using namespace renderctl;

// Checks how the default renderer is found, from single config lines up to the whole lookup.
// config_value reads one key out of a text, config_path derives the file's place from two
// environment values passed in as arguments, and default_renderer joins both with the real
// environment. In the table, the last of several lines with the same key wins, quotes keep outer
// spaces, and an empty value differs from a missing key.
TEST(UserConfig, ValueOfAKey) {
    struct Case {
        const char *text;
        std::optional<std::string> value;
    } cases[] = {
        {"renderer = Living room\n", "Living room"},
        {"  renderer=uuid:1  \r\n", "uuid:1"},
        {"# renderer = old\nrenderer = \"Küche \"\n", "Küche "},
        {"renderer = a\nrenderer = b", "b"},
        {"renderers = a\n", std::nullopt},
        {"other = x\n", std::nullopt},
        {"renderer\n", std::nullopt},
        {"renderer =\n", ""},
        {"", std::nullopt},
    };
    for (const auto &c : cases) EXPECT_EQ(config_value(c.text, "renderer"), c.value) << c.text;
}

TEST(UserConfig, PathFollowsXdg) {
    EXPECT_EQ(config_path("/x/cfg", "/home/u"), "/x/cfg/renderctl/config");
    EXPECT_EQ(config_path(nullptr, "/home/u"), "/home/u/.config/renderctl/config");
    EXPECT_EQ(config_path("", "/home/u"), "/home/u/.config/renderctl/config");
    // A relative XDG path is treated like an unset one, so the result does not depend on the
    // working directory.
    EXPECT_EQ(config_path("relative", "/home/u"), "/home/u/.config/renderctl/config");
    EXPECT_EQ(config_path(nullptr, nullptr), "");
}

// The file as default_renderer finds it; the environment's own choice wins.
TEST(UserConfig, DefaultRendererFromTheFile) {
    char tmpl[] = "/tmp/renderctl-config-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    ASSERT_EQ(mkdir((dir + "/renderctl").c_str(), 0700), 0);
    // The variable outranks the file, so a value inherited from the developer's shell would hide
    // what the file gives.
    unsetenv("RENDERCTL_RENDERER");
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    EXPECT_EQ(default_renderer(), "");  // no file
    std::ofstream(dir + "/renderctl/config") << "# mine\nrenderer = Salon\n";
    EXPECT_EQ(default_renderer(), "Salon");
    setenv("RENDERCTL_RENDERER", "Kitchen", 1);
    EXPECT_EQ(default_renderer(), "Kitchen");
    // The environment belongs to the whole process; leaving these set would steer later tests to a
    // directory that is about to be deleted.
    unsetenv("RENDERCTL_RENDERER");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

TEST(UserConfig, SettingAKeyKeepsTheOtherLines) {
    struct Case {
        const char *text, *expect;
    } cases[] = {
        {"", "renderer = TV\n"},
        {"# mine\ncolour = red", "# mine\ncolour = red\nrenderer = TV\n"},
        {"a = 1\n renderer = old \nb = 2\nrenderer=older\n", "a = 1\nrenderer = TV\nb = 2\n"},
        {"# renderer = commented\n", "# renderer = commented\nrenderer = TV\n"},
        {"renderers = x\n", "renderers = x\nrenderer = TV\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(with_config_value(c.text, "renderer", "TV"), c.expect) << c.text;
}

// The file and its folders are made; what is written reads back as it was
// typed, blanks at the ends included, and the other lines stay.
TEST(UserConfig, SavedDefaultReadsBack) {
    char tmpl[] = "/tmp/renderctl-config-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    unsetenv("RENDERCTL_RENDERER");
    setenv("XDG_CONFIG_HOME", (dir + "/deeper").c_str(), 1);
    for (const char *name : {"Living room", " Küche ", "\"quoted\"", "uuid:1"}) {
        std::string error;
        ASSERT_TRUE(save_default_renderer(name, error)) << error;
        EXPECT_EQ(default_renderer(), name);
    }
    std::ofstream(dir + "/deeper/renderctl/config", std::ios::app) << "colour = red\n";
    std::string error;
    ASSERT_TRUE(save_default_renderer("TV", error)) << error;
    std::ifstream in(dir + "/deeper/renderctl/config");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "renderer = TV\ncolour = red\n");
    struct stat st {};
    ASSERT_EQ(stat((dir + "/deeper/renderctl").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}
