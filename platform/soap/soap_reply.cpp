/*
 * The reply reading of soap_reply.h, on the library's XML tree.
 */
#include "soap_reply.h"

#include <cstdlib>

namespace rcsoap {

namespace {

constexpr size_t kReplyBytes = 8 * 1024 * 1024;  // the HTTP client's bound on a body

bool blank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The first element of `parent` after `after` (from its start when null),
// as long as only blank text stands before it; null otherwise. Text that
// is not blank is a node of its own to such a walk, and no element.
const rcxml::Node *next_real(const rcxml::Node *parent, const rcxml::Node *after) {
    const rcxml::Node *c = after ? after->next : parent->first_child;
    const size_t from = after ? after->text_at : 0;
    const size_t to = c ? c->text_at : parent->text.size();
    if (!blank(std::string_view(parent->text).substr(from, to - from))) return nullptr;
    return c;
}

// Where the body does not decode as UTF-8 (no declaration, or one that
// says UTF-8), each byte that breaks a sequence stands for itself in
// ISO-8859-1; valid sequences stay as they are.
bool utf8_sequence(std::string_view s, size_t i, size_t *length) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    size_t n = 0;
    unsigned min = 0;
    unsigned value = 0;
    if (c < 0x80) {
        *length = 1;
        return true;
    } else if (c >= 0xc2 && c <= 0xdf) {
        n = 2, min = 0x80, value = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
        n = 3, min = 0x800, value = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        n = 4, min = 0x10000, value = c & 0x07;
    } else {
        return false;
    }
    if (i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xc0) != 0x80) return false;
        value = (value << 6) | (b(i + k) & 0x3f);
    }
    if (value < min || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return false;
    *length = n;
    return true;
}

std::string repaired_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size() + s.size() / 8);
    for (size_t i = 0; i < s.size();) {
        size_t n = 0;
        if (utf8_sequence(s, i, &n)) {
            out.append(s.substr(i, n));
            i += n;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(s[i++]);
        out += char(0xc0 | (c >> 6));
        out += char(0x80 | (c & 0x3f));
    }
    return out;
}

bool valid_utf8(std::string_view s) {
    for (size_t i = 0, n = 0; i < s.size(); i += n)
        if (!utf8_sequence(s, i, &n)) return false;
    return true;
}

rcxml::Document read_body(std::string_view body) {
    rcxml::Document doc = rcxml::read(body, soap_limits());
    if (doc.root() || doc.fault() != rcxml::Fault::kMalformed || valid_utf8(body)) return doc;
    // Read again as UTF-8 with its stray bytes mended (what it declares is
    // overridden: a declaration of UTF-8 is what got it refused).
    const std::string mended = repaired_utf8(body);
    if (mended.size() > soap_limits().bytes) return doc;
    rcxml::Document again = rcxml::read(mended, soap_limits(), "UTF-8");
    return again.root() ? std::move(again) : std::move(doc);
}

}  // namespace

rcxml::Limits soap_limits() {
    rcxml::Limits limits;
    limits.bytes = kReplyBytes;
    limits.depth = 32;
    limits.elements = 4096;
    limits.text_bytes = kReplyBytes;
    limits.attributes = 32;
    return limits;
}

int read_reply(int status, std::string_view body, const std::vector<std::string> &out_names,
               std::vector<ReplyValue> *values) {
    if (status != 200 && status != 500) return kUnreadable;
    if (body.empty()) return kUnreadable;
    const rcxml::Document doc = read_body(body);
    const rcxml::Node *envelope = doc.root();
    if (!envelope || rcxml::local_name(envelope) != "Envelope") return kUnreadable;
    const rcxml::Node *body_node = next_real(envelope, nullptr);
    if (body_node && rcxml::local_name(body_node) == "Header")
        body_node = next_real(envelope, body_node);
    if (!body_node || rcxml::local_name(body_node) != "Body") return kUnreadable;
    // The response (or the fault): the first thing in Body that is not
    // blank. Text there is a response without any argument.
    if (!body_node->first_child && blank(body_node->text)) return kUnreadable;
    const rcxml::Node *response = next_real(body_node, nullptr);
    if (status == 500) {
        const rcxml::Node *code =
            rcxml::child(rcxml::child(rcxml::child(response, "detail"), "UPnPError"), "errorCode");
        const int value = code ? std::atoi(rcxml::content(code).c_str()) : -1;
        return value > 0 && value < 1000 ? value : kUnreadable;
    }
    for (const auto &name : out_names) {
        const rcxml::Node *arg = rcxml::child(response, name);
        if (arg) values->push_back({name, rcxml::content(arg)});
    }
    return 0;
}

}  // namespace rcsoap
