/*
 * A service's SCPD read into the table of its actions (action_table.cpp),
 * and its state variables found by name: what a record of the service
 * keeps of it.
 */
#include <string>
#include <vector>

#include "http_fields.h"
#include "upnp_description.h"

namespace upnp_description {

namespace {

std::string trimmed(const rcxml::Node *node, const char *name) { return child_text(node, name); }

}  // namespace

std::string scpd_action_table(const rcxml::Node *root) {
    std::string table;
    std::vector<std::string> outs;
    std::vector<const char *> pointers;
    const rcxml::Node *list = child_element(root, "actionList");
    for (const rcxml::Node *a = list ? list->first_child : nullptr; a; a = a->next) {
        if (rcxml::local_name(a) != "action") continue;
        outs.clear();
        const rcxml::Node *args = child_element(a, "argumentList");
        for (const rcxml::Node *g = args ? args->first_child : nullptr; g; g = g->next) {
            if (rcxml::local_name(g) != "argument") continue;
            if (rc_http::iequals(trimmed(g, "direction"), "out"))
                outs.push_back(trimmed(g, "name"));
        }
        pointers.clear();
        for (const auto &o : outs) pointers.push_back(o.c_str());
        add_action(&table, trimmed(a, "name").c_str(), pointers);
    }
    table.shrink_to_fit();
    return table;
}

const rcxml::Node *state_variable(const rcxml::Node *root, const char *name) {
    const rcxml::Node *table = child_element(root, "serviceStateTable");
    for (const rcxml::Node *v = table ? table->first_child : nullptr; v; v = v->next)
        if (rcxml::local_name(v) == "stateVariable" && name && trimmed(v, "name") == name) return v;
    return nullptr;
}

}  // namespace upnp_description
