/*
 * The default renderer's config file: its lines and where it is.
 */
#include <gtest/gtest.h>

#include "user_config.h"

using namespace renderctl;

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
    EXPECT_EQ(config_path("relative", "/home/u"), "/home/u/.config/renderctl/config");
    EXPECT_EQ(config_path(nullptr, nullptr), "");
}
