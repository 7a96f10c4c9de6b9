/*
 * What a service's SCPD gives us: the table of its actions with their
 * out-arguments in order (all an action needs), and for RenderingControl
 * the allowed range of Volume. Nothing else of the document is kept.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "description_records.h"

namespace gupnp_adapter {

namespace {

using upnp_description::child_element;
using upnp_description::child_text;

bool named(const rcxml::Node *n, const char *name) { return rcxml::local_name(n) == name; }

// An integer bound of an allowed range; reals are taken by their integer
// part, as a numeric conversion would.
bool bound(const std::string &text, long long *out) {
    if (text.empty()) return false;
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno == 0 && end && *end == '\0') {
        *out = v;
        return true;
    }
    errno = 0;
    double d = std::strtod(text.c_str(), &end);
    if (errno != 0 || !end || *end != '\0' || !(d > -1e12 && d < 1e12)) return false;
    *out = static_cast<long long>(d);
    return true;
}

bool numeric_type(const std::string &type) {
    static const char *const kTypes[] = {"ui1", "ui2",    "ui4",        "ui8",  "i1",
                                         "i2",  "i4",     "i8",         "int",  "r4",
                                         "r8",  "number", "fixed.14.4", "float"};
    for (const char *t : kTypes)
        if (type == t) return true;
    return false;
}

// The allowed range of the Volume state variable, when the SCPD gives a
// numeric one within a ui2; otherwise both stay -1.
void volume_range(const rcxml::Node *root, int *minimum, int *maximum) {
    const rcxml::Node *v = upnp_description::state_variable(root, "Volume");
    const rcxml::Node *range = child_element(v, "allowedValueRange");
    long long lo = 0, hi = 0;
    if (v && range && numeric_type(child_text(v, "dataType")) &&
        bound(child_text(range, "minimum"), &lo) && bound(child_text(range, "maximum"), &hi) &&
        lo >= 0 && lo <= hi && hi <= 65535 && hi > 0) {
        *minimum = int(lo);
        *maximum = int(hi);
    }
}

}  // namespace

bool read_scpd(const std::string &body, const char *, bool rendering_control, scpd_facts *out) {
    const rcxml::Document doc = upnp_description::read_document(body.data(), body.size());
    const rcxml::Node *root = doc.root();
    if (!root || !named(root, "scpd")) return false;
    out->actions = upnp_description::scpd_action_table(root);
    out->volume_min = out->volume_max = -1;
    if (rendering_control) volume_range(root, &out->volume_min, &out->volume_max);
    return true;
}

}  // namespace gupnp_adapter
