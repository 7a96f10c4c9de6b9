/*
 * What a service's SCPD says of its actions, packed into one text: each
 * action's name and its out-arguments in order, "Name\0Out1\0Out2\0\0" per
 * action. A renderer's three services hold some forty actions, kept for as
 * long as it is listed, so one string each rather than a tree of them.
 */
#include <cstring>
#include <string>
#include <vector>

#include "upnp_description.h"

namespace upnp_description {

void add_action(std::string *table, const char *name, const std::vector<const char *> &out_args) {
    // A nameless action could never be asked for, and a nameless
    // out-argument never found in a reply: an empty name ends a list.
    if (!name || !*name) return;
    table->append(name, std::strlen(name) + 1);
    for (const char *arg : out_args)
        if (arg && *arg) table->append(arg, std::strlen(arg) + 1);
    table->push_back('\0');
}

const char *find_action(const std::string &table, const char *action) {
    if (!action) return nullptr;
    const char *at = table.c_str();
    const char *end = at + table.size();
    while (at < end) {
        const bool wanted = std::strcmp(at, action) == 0;
        at += std::strlen(at) + 1;
        if (wanted) return at;
        while (at < end && *at) at += std::strlen(at) + 1;  // its out-arguments
        ++at;                                               // and the empty name ending them
    }
    return nullptr;
}

}  // namespace upnp_description
