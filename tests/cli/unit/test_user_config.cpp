/*
 * The default renderer's config file: its lines and where it is.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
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
