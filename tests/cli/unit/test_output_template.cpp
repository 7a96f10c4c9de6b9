/*
 * --format templates: what the checker refuses before any search, and
 * what the filler puts in (renderer texts made safe, absent values empty).
 */
#include <gtest/gtest.h>

#include "output_template.h"
#include "terminal_width.h"
#include "time_text.h"

using namespace renderctl;

TEST(OutputTemplate, CheckAgainstTheKeys) {
    const auto &keys = status_template_keys();
    for (const char *good : {"", "plain text", "{{artist}} - {{title}}", "{{ title }}",
                             "{{position}}/{{duration}} {{volume}}% {{mute}}", "}} {"})
        EXPECT_EQ(check_template(good, keys), "") << good;
    struct Bad {
        const char *text;
        const char *in_error;
    } bad[] = {
        {"{{titel}}", "did you mean {{title}}?"},
        {"{{}}", "no key ''"},
        {"{{title}} {{event}}", "no key 'event'"},  // a watch key, not a status key
        {"{{title", "not closed"},
        {"{{\x1b[2J}}", "\\x1B[2J"},  // the error shows a typed escape safely
    };
    for (const auto &b : bad)
        EXPECT_NE(check_template(b.text, keys).find(b.in_error), std::string::npos)
            << b.text << " -> " << check_template(b.text, keys);
    EXPECT_EQ(check_template("{{event}} {{value}}", watch_template_keys()), "");
    EXPECT_NE(check_template(std::string(kMaxTemplateBytes + 1, 'x'), keys), "");
}

TEST(OutputTemplate, FillMakesValuesSafeAndAbsentOnesEmpty) {
    const TemplateValues values = {{"title", "A\nB\x1b]0;x\x07"}, {"artist", std::nullopt}};
    EXPECT_EQ(fill_template("{{artist}} - {{ title }}!", values), " - A\\x0AB\\x1B]0;x\\x07!");
    EXPECT_EQ(fill_template("{{album}}", values), "");
}

TEST(TerminalWidth, TerminalThenColumnsThenEighty) {
    EXPECT_EQ(choose_columns(120, "40"), 120u);
    EXPECT_EQ(choose_columns(0, "40"), 40u);
    for (const char *bad : {"", "0", "-3", "40x", "99999"}) EXPECT_EQ(choose_columns(0, bad), 80u);
    EXPECT_EQ(choose_columns(0, nullptr), 80u);
    EXPECT_EQ(shorten_to("Küche links", 5), "Küch\u2026");
    EXPECT_EQ(shorten_to("Küche", 5), "Küche");
    EXPECT_EQ(shorten_to("abc", 0), "");
}

TEST(TimeText, SecondsAsJsonNumbers) {
    const std::pair<long long, const char *> cases[] = {
        {0, "0"}, {30000, "30"}, {12500, "12.5"}, {125, "0.125"}, {3723250, "3723.25"}, {-5, "0"}};
    for (const auto &[ms, text] : cases) EXPECT_EQ(seconds_number(ms), text) << ms;
}
