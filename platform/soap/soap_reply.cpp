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

// A byte that begins no valid UTF-8 sequence is read as a code point
// of its own, U+10FF00 plus the byte (private use, and no name character:
// markup made of such bytes stays refused), and put back in the values.
constexpr unsigned kStrayBase = 0x10ff00;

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

bool valid_utf8(std::string_view s) {
    for (size_t i = 0, n = 0; i < s.size(); i += n)
        if (!utf8_sequence(s, i, &n)) return false;
    return true;
}

std::string strays_marked(std::string_view s) {
    std::string out;
    out.reserve(s.size() + s.size() / 4);
    for (size_t i = 0; i < s.size();) {
        size_t n = 0;
        if (utf8_sequence(s, i, &n)) {
            out.append(s.substr(i, n));
            i += n;
            continue;
        }
        const unsigned cp = kStrayBase + static_cast<unsigned char>(s[i++]);
        out += char(0xf0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3f));
        out += char(0x80 | ((cp >> 6) & 0x3f));
        out += char(0x80 | (cp & 0x3f));
    }
    return out;
}

// The stray bytes of a marked body back in a value read from it.
std::string strays_restored(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto b = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
        if (i + 4 <= text.size() && b(i) == 0xf4 && b(i + 1) == 0x8f && (b(i + 2) & 0xfe) == 0xbe) {
            out += char(((b(i + 2) & 0x01) << 6 | (b(i + 3) & 0x3f)) + 0x80);
            i += 4;
            continue;
        }
        out += text[i++];
    }
    return out;
}

struct Body {
    rcxml::Document doc;
    bool marked = false;
};

Body read_body(std::string_view body) {
    Body out{rcxml::read(body, soap_limits()), false};
    if (out.doc.root() || out.doc.fault() != rcxml::Fault::kMalformed || valid_utf8(body))
        return out;
    // Read again as UTF-8 with its stray bytes marked (what it declares is
    // overridden: a declaration of UTF-8 is what got it refused).
    const std::string marked = strays_marked(body);
    if (marked.size() > soap_limits().bytes) return out;
    rcxml::Document again = rcxml::read(marked, soap_limits(), "UTF-8");
    if (again.root()) out = Body{std::move(again), true};
    return out;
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
    const Body read = read_body(body);
    const rcxml::Node *envelope = read.doc.root();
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
        if (!arg) continue;
        std::string text = rcxml::content(arg);
        values->push_back({name, read.marked ? strays_restored(text) : std::move(text)});
    }
    return 0;
}

}  // namespace rcsoap
