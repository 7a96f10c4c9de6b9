/*
 * renderctl action's in-arguments and printed answer, and the -v lines:
 * InstanceID added only where the service has it, renderer texts made safe
 * in both output forms, and the outcome of an exchange in words.
 */
#include <gtest/gtest.h>
#include <json-glib/json-glib.h>

#include "action_output.h"
#include "exchange_log.h"
#include "rendercli_app.h"

using namespace renderctl;

TEST(ActionOutput, InstanceIdGoesFirstWhereTheServiceHasOne) {
    const ActionArguments volume{{"Channel", "Master"}};
    const ActionArguments given{{"Channel", "Master"}, {"InstanceID", "3"}};
    struct Case {
        const char *service;
        ActionArguments in, out;
    } cases[] = {
        {"RenderingControl", volume, {{"InstanceID", "0"}, {"Channel", "Master"}}},
        {"urn:schemas-upnp-org:service:AVTransport:2", {}, {{"InstanceID", "0"}}},
        {"AVTransport", given, given},  // the user's own stays, where it stands
        {"ConnectionManager", volume, volume},
    };
    for (const auto &c : cases) EXPECT_EQ(action_input(c.service, c.in), c.out) << c.service;
}

TEST(ActionOutput, RendererTextsAreSafeInBothForms) {
    const ActionArguments out{{"Track\x1b[2J", "a\nb"}, {"Meta", "<x a=\"1\">\xff</x>"}};
    EXPECT_EQ(action_output(out, false), "Track\\x1B[2J: a\\x0Ab\n"
                                         "Meta: <x a=\"1\">\xef\xbf\xbd</x>\n");
    EXPECT_EQ(action_output({}, false), "");
    const std::string json = action_output(out, true);
    ASSERT_EQ(json.back(), '\n');
    EXPECT_EQ(json.find('\n'), json.size() - 1) << "one line";
    JsonParser *parser = json_parser_new();
    ASSERT_TRUE(json_parser_load_from_data(parser, json.c_str(), -1, nullptr)) << json;
    JsonObject *object = json_node_get_object(json_parser_get_root(parser));
    EXPECT_STREQ(json_object_get_string_member(object, "Track\x1b[2J"), "a\nb");
    EXPECT_STREQ(json_object_get_string_member(object, "Meta"), "<x a=\"1\">\xef\xbf\xbd</x>");
    g_object_unref(parser);
    EXPECT_EQ(action_output({}, true), "{}\n");
}

TEST(ExchangeLog, LineNamesRendererActionOutcomeAndTime) {
    struct Case {
        const char *name, *action;
        int status;
        const char *line;
    } cases[] = {
        {"Kitchen", "Play", 0, "\"Kitchen\" Play: ok, 12 ms"},
        {"Kitchen", "Seek", 710,
         "\"Kitchen\" Seek: UPnP error 710 (Seek mode not supported), 12 ms"},
        {"K\x1b]0;x\x07", "GetVolume", 0, "\"K\\x1B]0;x\\x07\" GetVolume: ok, 12 ms"},
        {nullptr, "Stop", RENDERCLI_E_TIMEOUT, nullptr},  // the UDN stands in; the words vary
    };
    for (const auto &c : cases) {
        const std::string line = exchange_line(c.name, "uuid:1", c.action, c.status, 12);
        if (c.line)
            EXPECT_EQ(line, c.line);
        else
            EXPECT_EQ(line.rfind("uuid:1 Stop: ", 0), 0u) << line;
    }
}
