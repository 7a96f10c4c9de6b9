/*
 * Reading a message into a sighting (see ssdp_sighting.h).
 */
#include "ssdp_sighting.h"

namespace ssdp {

namespace {

std::string_view value_of(const Message &m, std::string_view name) {
    const std::string *v = m.field(name);
    return v ? std::string_view(*v) : std::string_view();
}

// The kind a message is heard as, from its start line and NTS; false for
// anything a control point does not act on.
bool heard_kind(const Message &m, Heard *kind) {
    if (m.kind == Kind::kResponse) {
        *kind = Heard::kResponse;
        return m.status == 200;
    }
    if (m.kind != Kind::kNotify) return false;
    switch (nts(value_of(m, "NTS"))) {
    case Nts::kAlive: *kind = Heard::kAlive; return true;
    case Nts::kByebye: *kind = Heard::kByebye; return true;
    case Nts::kUpdate: *kind = Heard::kUpdate; return true;
    default: return false;
    }
}

}  // namespace

bool wanted_target(std::string_view type, const std::vector<std::string> &targets) {
    if (type.empty()) return false;
    for (const std::string &t : targets)
        if (t == kAllTargets || same_type_any_version(type, t)) return true;
    return false;
}

bool read_sighting(const Message &m, const std::vector<std::string> &targets, Sighting *out) {
    Heard kind;
    if (!heard_kind(m, &kind)) return false;
    const std::string_view type = value_of(m, kind == Heard::kResponse ? "ST" : "NT");
    if (!wanted_target(type, targets)) return false;
    const std::string_view udn = split_usn(value_of(m, "USN")).udn;
    if (udn.empty()) return false;
    std::string_view location;
    if (kind != Heard::kByebye) {
        location = value_of(m, "LOCATION");
        if (location.empty() || location.size() > kMaxLocation) return false;
    }
    uint32_t age = 1800;
    if (!max_age(value_of(m, "CACHE-CONTROL"), &age)) age = 1800;
    out->kind = kind;
    out->message = &m;
    out->udn = udn;
    out->type = type;
    out->location = location;
    out->max_age = age;
    return true;
}

}  // namespace ssdp
