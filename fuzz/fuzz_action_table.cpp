/*
 * Fuzz target: the table of a service's actions taken from its SCPD. The
 * input is one action a line, its name then its out-arguments, separated
 * by blanks (empty names included, as an SCPD may give them).
 *
 * Every named action is found with its named out-arguments in order (the
 * first of two with one name wins); nothing else is found, an out-argument
 * least of all.
 */
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "upnp_description.h"

namespace {

std::vector<std::string> split(const std::string &text, char at) {
    std::vector<std::string> out;
    size_t from = 0;
    for (;;) {
        const size_t to = text.find(at, from);
        out.push_back(text.substr(from, to == std::string::npos ? to : to - from));
        if (to == std::string::npos) return out;
        from = to + 1;
    }
}

struct action {
    std::string name;
    std::vector<std::string> outs;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text = rcfuzz::as_text(data, size);
    std::vector<action> actions;
    std::string table;
    for (const auto &line : split(text, '\n')) {
        const auto words = split(line, ' ');
        action a{words[0], {words.begin() + 1, words.end()}};
        std::vector<const char *> outs;
        for (const auto &w : a.outs) outs.push_back(w.c_str());
        upnp_description::add_action(&table, a.name.c_str(), outs);
        actions.push_back(a);
    }
    auto first_named = [&](const std::string &name) -> const action * {
        for (const auto &a : actions)
            if (a.name == name) return &a;
        return nullptr;
    };
    for (const auto &a : actions) {
        const char *outs = upnp_description::find_action(table, a.name.c_str());
        if (a.name.empty()) {
            FUZZ_CHECK(outs == nullptr);
            continue;
        }
        FUZZ_CHECK(outs != nullptr);
        const action *expected = first_named(a.name);
        for (const auto &want : expected->outs) {
            if (want.empty()) continue;
            FUZZ_CHECK(want == outs);
            outs += want.size() + 1;
        }
        FUZZ_CHECK(*outs == '\0');
        for (const auto &arg : a.outs)
            if (!first_named(arg))
                FUZZ_CHECK(upnp_description::find_action(table, arg.c_str()) == nullptr);
    }
    if (!first_named(text))
        FUZZ_CHECK(upnp_description::find_action(table, text.c_str()) == nullptr);
    FUZZ_CHECK(upnp_description::find_action(table, nullptr) == nullptr);
    return 0;
}
