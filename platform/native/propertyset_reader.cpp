/*
 * The variables of a NOTIFY body (an event propertyset), read in one pass
 * over the text without building a document.
 *
 * Every element inside the propertyset holds variables; a variable is
 * named by its element's local name. Its value comes out in wire form,
 * the entity-escaped text the core reads:
 *
 *  - text (escaped, in CDATA, or both) is unescaped and escaped once
 *    again, so every value is escaped the same way whatever the renderer
 *    chose (character references become the character, quotes and '>'
 *    their entities), comments are dropped and line ends are LF;
 *  - a value sent as child elements (a LastChange written as markup) is
 *    the markup as it stands, escaped once.
 *
 * The reader is lenient where renderers are sloppy: a '&' that starts no
 * reference is kept as a character, end tags are matched by depth, not by
 * name, and bytes are passed through as they come. A variable cut off by
 * the end of the body is dropped. Nothing is read beyond the body, and
 * nothing is kept but the values.
 */
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "gupnp_adapter.h"

namespace gupnp_adapter {

namespace {

struct entity {
    std::string_view name;
    char ch;
};
constexpr entity kEntities[] = {
    {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''},
};

struct escape {
    char ch;
    std::string_view text;
};
constexpr escape kEscapes[] = {
    {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&apos;"},
};

void put_escaped(std::string *out, char c) {
    for (const auto &e : kEscapes)
        if (e.ch == c) {
            out->append(e.text);
            return;
        }
    out->push_back(c);
}

void put_escaped(std::string *out, std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        // Runs of plain characters go in whole.
        const size_t special = text.find_first_of("&<>\"'\r", i);
        const size_t end = special == std::string_view::npos ? text.size() : special;
        out->append(text.data() + i, end - i);
        if (end == text.size()) break;
        i = end;
        // Line ends as an XML reader sees them.
        if (text[i] == '\r') {
            out->push_back('\n');
            i += i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
            continue;
        }
        put_escaped(out, text[i++]);
    }
}

// A scalar value (at most 0x10FFFF, no surrogate: the caller checks) in
// UTF-8.
void put_utf8(std::string *out, unsigned long cp) {
    char buf[4];
    int n = 0;
    if (cp < 0x80) {
        buf[n++] = char(cp);
    } else if (cp < 0x800) {
        buf[n++] = char(0xC0 | (cp >> 6));
        buf[n++] = char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        buf[n++] = char(0xE0 | (cp >> 12));
        buf[n++] = char(0x80 | ((cp >> 6) & 0x3F));
        buf[n++] = char(0x80 | (cp & 0x3F));
    } else {
        buf[n++] = char(0xF0 | (cp >> 18));
        buf[n++] = char(0x80 | ((cp >> 12) & 0x3F));
        buf[n++] = char(0x80 | ((cp >> 6) & 0x3F));
        buf[n++] = char(0x80 | (cp & 0x3F));
    }
    for (int i = 0; i < n; ++i) put_escaped(out, buf[i]);
}

bool name_char(char c) {
    return ascii_alnum(c) || c == '_' || c == ':' || c == '-' || c == '.' ||
           (static_cast<unsigned char>(c) & 0x80);
}

// A character or entity reference at `text[at]` (the '&'), written out in
// wire form; false when it is none, and then `&` is a plain character.
bool put_reference(std::string *out, std::string_view text, size_t *at) {
    const size_t semi = text.find(';', *at + 1);
    if (semi == std::string_view::npos || semi - *at > 12) return false;
    const std::string_view ref = text.substr(*at + 1, semi - *at - 1);
    if (ref.size() > 1 && ref[0] == '#') {
        const bool hex = ref[1] == 'x' || ref[1] == 'X';
        const std::string_view digits = ref.substr(hex ? 2 : 1);
        if (digits.empty()) return false;
        unsigned long cp = 0;
        for (char c : digits) {
            const int d = hex ? hex_digit_value(c) : digit_value(c);
            if (d < 0) return false;
            cp = cp * (hex ? 16 : 10) + unsigned(d);
            if (cp > 0x10FFFF) return false;
        }
        if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        put_utf8(out, cp);
        *at = semi + 1;
        return true;
    }
    for (const auto &e : kEntities)
        if (ref == e.name) {
            put_escaped(out, e.ch);
            *at = semi + 1;
            return true;
        }
    return false;
}

// A cursor over the body. Every scan is bounded by the body's end.
class reader {
public:
    explicit reader(std::string_view body) : s_(body) {}

    enum class token { text, start, end, eof };

    // The next node at the current level: text (skipped by callers),
    // a start tag (name in `name_`, `empty_` for "<x/>"), an end tag, or
    // the end of the body. Comments, PIs, CDATA and declarations outside
    // a value are passed over.
    token next() {
        for (;;) {
            if (at_ >= s_.size()) return token::eof;
            if (s_[at_] != '<') {
                const size_t lt = s_.find('<', at_);
                at_ = lt == std::string_view::npos ? s_.size() : lt;
                return token::text;
            }
            if (skip_special()) continue;
            if (at_ + 1 < s_.size() && s_[at_ + 1] == '/') {
                const size_t gt = s_.find('>', at_);
                at_ = gt == std::string_view::npos ? s_.size() : gt + 1;
                return token::end;
            }
            return start_tag() ? token::start : token::eof;
        }
    }

    // The local name of the last start tag.
    std::string_view local_name() const {
        const size_t colon = name_.rfind(':');
        return colon == std::string_view::npos ? name_ : name_.substr(colon + 1);
    }
    bool empty_element() const { return empty_; }

    // Skips the content of the element just opened, up to and with its
    // end tag. False when the body ends first.
    bool skip_element() { return find_end(nullptr); }

    // The value of the variable just opened, in wire form, and past its
    // end tag. False when the body ends first.
    bool value(std::string *out) {
        const size_t from = at_;
        bool markup = false;
        if (!find_end(&markup)) return false;
        const std::string_view content = s_.substr(from, content_end_ - from);
        out->clear();
        out->reserve(content.size() + content.size() / 8);
        if (markup) {
            put_escaped(out, content);
        } else {
            text_value(content, out);
        }
        return true;
    }

private:
    // Comments, PIs, declarations and CDATA at `at_`: passed over.
    bool skip_special() {
        struct special {
            std::string_view open, close;
        };
        static constexpr special kSpecials[] = {
            {"<!--", "-->"},
            {"<![CDATA[", "]]>"},
            {"<?", "?>"},
            {"<!", ">"},
        };
        for (const auto &sp : kSpecials) {
            if (s_.compare(at_, sp.open.size(), sp.open) != 0) continue;
            const size_t close = s_.find(sp.close, at_ + sp.open.size());
            at_ = close == std::string_view::npos ? s_.size() : close + sp.close.size();
            return true;
        }
        return false;
    }

    // A start tag at `at_` ('<' followed by a name): its name, whether it
    // is empty, and `at_` past its '>'. Quoted attribute values may hold
    // '>' and '/'.
    bool start_tag() {
        size_t p = at_ + 1;
        while (p < s_.size() && name_char(s_[p])) ++p;
        name_ = s_.substr(at_ + 1, p - at_ - 1);
        char quote = 0;
        for (; p < s_.size(); ++p) {
            const char c = s_[p];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                empty_ = p > at_ + 1 && s_[p - 1] == '/';
                at_ = p + 1;
                return true;
            }
        }
        at_ = s_.size();
        return false;
    }

    // From `at_` inside an element to just past its end tag, the content
    // ending at `content_end_`; `markup` tells whether an element was
    // inside.
    bool find_end(bool *markup) {
        size_t depth = 1;
        while (at_ < s_.size()) {
            const size_t lt = s_.find('<', at_);
            if (lt == std::string_view::npos) break;
            at_ = lt;
            if (skip_special()) continue;
            if (at_ + 1 < s_.size() && s_[at_ + 1] == '/') {
                const size_t gt = s_.find('>', at_);
                if (gt == std::string_view::npos) break;
                if (--depth == 0) {
                    content_end_ = lt;
                    at_ = gt + 1;
                    return true;
                }
                at_ = gt + 1;
                continue;
            }
            if (at_ + 1 < s_.size() && !name_char(s_[at_ + 1])) {
                ++at_;  // a stray '<'
                continue;
            }
            if (markup) *markup = true;
            if (!start_tag()) break;
            if (!empty_) ++depth;
        }
        at_ = s_.size();
        return false;
    }

    // Text content: references resolved, CDATA taken as it stands,
    // comments and PIs dropped, all of it escaped once.
    static void text_value(std::string_view text, std::string *out) {
        size_t at = 0;
        while (at < text.size()) {
            const size_t special = text.find_first_of("&<\r", at);
            const size_t plain_end = special == std::string_view::npos ? text.size() : special;
            put_escaped(out, text.substr(at, plain_end - at));
            at = plain_end;
            if (at >= text.size()) break;
            if (text[at] == '&') {
                if (!put_reference(out, text, &at)) {
                    put_escaped(out, '&');
                    ++at;
                }
                continue;
            }
            if (text[at] == '\r') {
                put_escaped(out, text.substr(at, text.compare(at, 2, "\r\n") == 0 ? 2 : 1));
                at += text.compare(at, 2, "\r\n") == 0 ? 2 : 1;
                continue;
            }
            if (text.compare(at, 9, "<![CDATA[") == 0) {
                const size_t close = text.find("]]>", at + 9);
                const size_t end = close == std::string_view::npos ? text.size() : close;
                put_escaped(out, text.substr(at + 9, end - at - 9));
                at = close == std::string_view::npos ? text.size() : close + 3;
                continue;
            }
            struct dropped {
                std::string_view open, close;
            };
            static constexpr dropped kDropped[] = {{"<!--", "-->"}, {"<?", "?>"}};
            bool skipped = false;
            for (const auto &d : kDropped) {
                if (text.compare(at, d.open.size(), d.open) != 0) continue;
                const size_t close = text.find(d.close, at + d.open.size());
                at = close == std::string_view::npos ? text.size() : close + d.close.size();
                skipped = true;
                break;
            }
            if (!skipped) {
                put_escaped(out, '<');
                ++at;
            }
        }
    }

    std::string_view s_;
    size_t at_ = 0;
    std::string_view name_;
    bool empty_ = false;
    size_t content_end_ = 0;
};

}  // namespace

propertyset_status read_propertyset(std::string_view body, std::vector<named_value> *out) {
    out->clear();
    reader r(body);
    reader::token t;
    while ((t = r.next()) == reader::token::text) {
    }
    if (t != reader::token::start) return propertyset_status::no_document;
    if (r.local_name() != "propertyset") return propertyset_status::other_document;
    if (r.empty_element()) return propertyset_status::done;
    // Each child of the propertyset (a property), and each child of that
    // (a variable).
    for (;;) {
        t = r.next();
        if (t == reader::token::eof || t == reader::token::end) return propertyset_status::done;
        if (t != reader::token::start || r.empty_element()) continue;
        for (;;) {
            t = r.next();
            if (t == reader::token::eof) return propertyset_status::done;
            if (t == reader::token::end) break;
            if (t != reader::token::start) continue;
            named_value v;
            v.name = std::string(r.local_name());
            // A tag with no name ("< x>", "<e:>") names no variable.
            if (v.name.empty()) {
                if (!r.empty_element() && !r.skip_element()) return propertyset_status::done;
                continue;
            }
            if (!r.empty_element() && !r.value(&v.value)) return propertyset_status::done;
            if (out->size() >= kPropertysetVariablesMax) return propertyset_status::done;
            out->push_back(std::move(v));
        }
    }
}

}  // namespace gupnp_adapter
