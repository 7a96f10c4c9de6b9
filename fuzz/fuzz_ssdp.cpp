/*
 * Fuzz target: SSDP datagrams. Whatever the bytes, reading them stays
 * within the bounds, keeps only clean field names and values (no line
 * break, no control byte, no blank at either end), and reads the same
 * again when written back; the value readers accept only what they can
 * hold and give views into the value they read; an http LOCATION they
 * accept reads the same when composed again; a NOTIFY composed from what
 * was read reads back with the same fields.
 */
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "ssdp_message.h"
#include "ssdp_sighting.h"

namespace {

bool clean_text(const std::string &text) {
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7f) return false;
    }
    return true;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string start_line(const ssdp::Message &m) {
    switch (m.kind) {
    case ssdp::Kind::kNotify: return "NOTIFY * HTTP/1.1\r\n";
    case ssdp::Kind::kSearch: return "M-SEARCH * HTTP/1.1\r\n";
    case ssdp::Kind::kResponse: return "HTTP/1.1 " + std::to_string(m.status) + " X\r\n";
    }
    return {};
}

void check_values(const std::string &value) {
    uint32_t n = 0;
    if (ssdp::max_age(value, &n)) FUZZ_CHECK(n <= 0x7fffffffu);
    if (ssdp::read_id(value, &n)) FUZZ_CHECK(n <= 0x7fffffffu);
    ssdp::Usn usn = ssdp::split_usn(value);
    FUZZ_CHECK(usn.udn.data() == value.data());
    FUZZ_CHECK(usn.udn.size() <= value.size() && usn.type.size() <= value.size());
    if (usn.udn.size() < value.size())
        FUZZ_CHECK(usn.type.data() == value.data() + usn.udn.size() + 2);
    FUZZ_CHECK(ssdp::same_type_any_version(value, value));
    ssdp::HttpUrl url;
    if (ssdp::parse_http_url(value, &url)) {
        FUZZ_CHECK(!url.host.empty() && url.port != 0 && !url.path.empty() && url.path[0] == '/');
        ssdp::HttpUrl again;
        const std::string composed =
            "http://" + url.host + ":" + std::to_string(url.port) + url.path;
        if (composed.size() <= ssdp::kMaxLocation) {
            FUZZ_CHECK(ssdp::parse_http_url(composed, &again));
            FUZZ_CHECK(again.host == url.host && again.port == url.port && again.path == url.path);
        }
    }
}

// Whether `view` lies inside the value of one of the message's fields.
bool inside_a_field(const ssdp::Message &m, std::string_view view) {
    for (const ssdp::Field &f : m.fields) {
        const char *begin = f.value.data();
        if (view.data() >= begin && view.data() + view.size() <= begin + f.value.size())
            return true;
    }
    return false;
}

void check_sighting(const ssdp::Message &m) {
    static const std::vector<std::string> kTargetLists[] = {
        {"urn:schemas-upnp-org:device:MediaRenderer:1"}, {"ssdp:all"}};
    for (const auto &targets : kTargetLists) {
        ssdp::Sighting s;
        if (!ssdp::read_sighting(m, targets, &s)) continue;
        FUZZ_CHECK(s.message == &m);
        FUZZ_CHECK(!s.udn.empty() && inside_a_field(m, s.udn));
        FUZZ_CHECK(!s.type.empty() && inside_a_field(m, s.type));
        FUZZ_CHECK(ssdp::wanted_target(s.type, targets));
        FUZZ_CHECK((s.kind == ssdp::Heard::kResponse) == (m.kind == ssdp::Kind::kResponse));
        if (s.kind == ssdp::Heard::kResponse) FUZZ_CHECK(m.status == 200);
        if (s.kind == ssdp::Heard::kByebye) {
            FUZZ_CHECK(s.location.empty());
        } else {
            FUZZ_CHECK(!s.location.empty() && s.location.size() <= ssdp::kMaxLocation);
            FUZZ_CHECK(inside_a_field(m, s.location));
        }
        FUZZ_CHECK(s.max_age <= 0x7fffffffu);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ssdp::Message m;
    const bool read = ssdp::parse(reinterpret_cast<const char *>(data), size, &m);
    if (!read) {
        FUZZ_CHECK(m.fields.empty() && m.status == 0);
        return 0;
    }
    FUZZ_CHECK(size <= ssdp::kMaxDatagram);
    FUZZ_CHECK(m.fields.size() <= ssdp::kMaxFields);
    FUZZ_CHECK((m.kind == ssdp::Kind::kResponse) == (m.status >= 100 && m.status <= 999));
    check_sighting(m);
    std::string written = start_line(m);
    for (const ssdp::Field &f : m.fields) {
        FUZZ_CHECK(!f.name.empty() && f.name.size() <= ssdp::kMaxFieldName);
        FUZZ_CHECK(f.name.find_first_of(": \t") == std::string::npos && clean_text(f.name));
        FUZZ_CHECK(clean_text(f.value) && f.value.size() <= size);
        if (!f.value.empty()) FUZZ_CHECK(!blank(f.value.front()) && !blank(f.value.back()));
        FUZZ_CHECK(m.field(f.name) != nullptr);
        check_values(f.value);
        written += f.name + ": " + f.value + "\r\n";
    }
    written += "\r\n";
    if (written.size() <= ssdp::kMaxDatagram) {
        ssdp::Message again;
        FUZZ_CHECK(ssdp::parse(written.data(), written.size(), &again));
        FUZZ_CHECK(again.kind == m.kind && again.status == m.status);
        FUZZ_CHECK(again.fields.size() == m.fields.size());
        for (size_t i = 0; i < m.fields.size(); ++i)
            FUZZ_CHECK(again.fields[i].name == m.fields[i].name &&
                       again.fields[i].value == m.fields[i].value);
    }

    // What was read, composed as a NOTIFY of our own, reads back the same.
    auto value = [&m](const char *name) {
        const std::string *v = m.field(name);
        return v ? *v : std::string();
    };
    ssdp::Notify n;
    n.nts = ssdp::nts(value("NTS")) == ssdp::Nts::kByebye ? ssdp::Nts::kByebye : ssdp::Nts::kAlive;
    n.nt = value("NT");
    n.usn = value("USN");
    n.location = value("LOCATION");
    n.server = value("SERVER");
    const std::string notify = ssdp::compose_notify(n);
    if (notify.size() <= ssdp::kMaxDatagram) {
        ssdp::Message back;
        FUZZ_CHECK(ssdp::parse(notify.data(), notify.size(), &back));
        FUZZ_CHECK(back.kind == ssdp::Kind::kNotify && ssdp::nts(*back.field("NTS")) == n.nts);
        FUZZ_CHECK(*back.field("NT") == n.nt && *back.field("USN") == n.usn);
        if (n.nts == ssdp::Nts::kAlive) FUZZ_CHECK(*back.field("LOCATION") == n.location);
    }
    return 0;
}
