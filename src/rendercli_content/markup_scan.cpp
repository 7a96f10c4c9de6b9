/*
 * The markup scanner of markup_scan.h. Each call looks at the document
 * from where the last one stopped and never behind it, so a document is
 * read once whatever its shape; every search is bounded by the document's
 * end.
 */
#include "rendercli_content/markup_scan.h"

#include <cstdint>

#include "rendercli_content/ascii_text.h"

namespace content {

namespace {

constexpr size_t npos = std::string_view::npos;

constexpr bool is_name_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
           static_cast<unsigned char>(c) >= 0x80;
}

constexpr bool is_name_char(char c) {
    return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The end of a tag that begins at `from` (just after its name): the
// offset of its '>', skipping any '>' inside a quoted attribute value.
size_t tag_end(std::string_view doc, size_t from) {
    char quote = 0;
    for (size_t i = from; i < doc.size(); ++i) {
        const char c = doc[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i;
        }
    }
    return npos;
}

// Skips a DOCTYPE, internal subset included: brackets nest once, quotes
// hide both brackets and '>'. Returns the offset after its '>'.
size_t doctype_end(std::string_view doc, size_t from) {
    char quote = 0;
    bool in_subset = false;
    for (size_t i = from; i < doc.size(); ++i) {
        const char c = doc[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            in_subset = true;
        } else if (c == ']') {
            in_subset = false;
        } else if (c == '>' && !in_subset) {
            return i + 1;
        }
    }
    return npos;
}

struct named_entity {
    std::string_view name;
    char value;
};
constexpr named_entity kEntities[] = {
    {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};

// Characters XML 1.0 can carry (its Char production).
constexpr bool is_xml_char(uint32_t cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
           (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

size_t utf8_encode(uint32_t cp, char out[4]) {
    if (cp < 0x80) {
        out[0] = char(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = char(0xC0 | (cp >> 6));
        out[1] = char(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = char(0xE0 | (cp >> 12));
        out[1] = char(0x80 | ((cp >> 6) & 0x3F));
        out[2] = char(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | (cp >> 18));
    out[1] = char(0x80 | ((cp >> 12) & 0x3F));
    out[2] = char(0x80 | ((cp >> 6) & 0x3F));
    out[3] = char(0x80 | (cp & 0x3F));
    return 4;
}

// A character reference's body ("#233" or "#xE9", without '&' and ';'):
// the code point, or false for digits that are no number or no XML char.
bool char_reference(std::string_view body, uint32_t *cp) {
    if (body.size() < 2 || body[0] != '#') return false;
    const bool hex = body[1] == 'x' || body[1] == 'X';
    const std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > 8) return false;
    uint32_t value = 0;
    for (char c : digits) {
        uint32_t d;
        if (c >= '0' && c <= '9') {
            d = uint32_t(c - '0');
        } else if (hex && ascii_lower(c) >= 'a' && ascii_lower(c) <= 'f') {
            d = uint32_t(ascii_lower(c) - 'a' + 10);
        } else {
            return false;
        }
        value = value * (hex ? 16 : 10) + d;
    }
    if (!is_xml_char(value)) return false;
    *cp = value;
    return true;
}

// The length of the UTF-8 sequence a lead byte starts (1 for anything
// that is no lead byte, so that broken text is still copied byte by byte).
size_t sequence_length(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC2) return 2;
    return 1;
}

}  // namespace

bool append_bounded(std::string_view bytes, size_t max_bytes, std::string *out) {
    size_t i = 0;
    while (i < bytes.size()) {
        const size_t n = sequence_length(static_cast<unsigned char>(bytes[i]));
        const size_t take = n <= bytes.size() - i ? n : bytes.size() - i;
        if (out->size() + take > max_bytes) return false;
        out->append(bytes.data() + i, take);
        i += take;
    }
    return true;
}

std::string_view local_name(std::string_view qualified) {
    const size_t colon = qualified.rfind(':');
    return colon == npos ? qualified : qualified.substr(colon + 1);
}

bool find_attribute(std::string_view attributes, std::string_view name, std::string_view *value) {
    size_t i = 0;
    const size_t n = attributes.size();
    while (i < n) {
        while (i < n && !is_name_start(attributes[i])) ++i;
        const size_t name_begin = i;
        while (i < n && is_name_char(attributes[i])) ++i;
        const std::string_view attr_name = attributes.substr(name_begin, i - name_begin);
        while (i < n && is_blank(attributes[i])) ++i;
        if (i >= n || attributes[i] != '=') continue;  // a name without a value
        ++i;
        while (i < n && is_blank(attributes[i])) ++i;
        if (i >= n) return false;
        std::string_view found;
        if (attributes[i] == '"' || attributes[i] == '\'') {
            const size_t close = attributes.find(attributes[i], i + 1);
            if (close == npos) return false;
            found = attributes.substr(i + 1, close - i - 1);
            i = close + 1;
        } else {  // unquoted, as broken servers write it: up to a blank
            const size_t begin = i;
            while (i < n && !is_blank(attributes[i])) ++i;
            found = attributes.substr(begin, i - begin);
        }
        if (same_without_case(local_name(attr_name), name)) {
            *value = found;
            return true;
        }
    }
    return false;
}

bool append_decoded(std::string_view raw, size_t max_bytes, std::string *out) {
    size_t i = 0;
    while (i < raw.size()) {
        const size_t amp = raw.find('&', i);
        const size_t plain_end = amp == npos ? raw.size() : amp;
        if (!append_bounded(raw.substr(i, plain_end - i), max_bytes, out)) return false;
        if (amp == npos) return true;
        // Entity names and references are short: look no further than that.
        const size_t semi = raw.substr(amp, 12).find(';');
        bool decoded = false;
        if (semi != npos) {
            const std::string_view body = raw.substr(amp + 1, semi - 1);
            char utf8[4];
            size_t len = 0;
            uint32_t cp = 0;
            for (const auto &entity : kEntities)
                if (body == entity.name) {
                    utf8[0] = entity.value;
                    len = 1;
                }
            if (len == 0 && char_reference(body, &cp)) len = utf8_encode(cp, utf8);
            if (len != 0) {
                if (out->size() + len > max_bytes) return false;
                out->append(utf8, len);
                i = amp + semi + 1;
                decoded = true;
            }
        }
        if (!decoded) {  // a lone '&' or an unknown entity: kept as written
            if (out->size() + 1 > max_bytes) return false;
            out->push_back('&');
            i = amp + 1;
        }
    }
    return true;
}

markup_token markup_scanner::next() {
    markup_token token;
    while (at_ < doc_.size()) {
        if (doc_[at_] != '<') {
            // Text up to the next '<' that opens markup.
            size_t end = doc_.find('<', at_);
            if (end == npos) end = doc_.size();
            token.kind = token_kind::text;
            token.text = doc_.substr(at_, end - at_);
            at_ = end;
            return token;
        }
        const std::string_view rest = doc_.substr(at_);
        if (rest.substr(0, 4) == "<!--") {
            const size_t close = doc_.find("-->", at_ + 4);
            if (close == npos) break;
            at_ = close + 3;
            continue;
        }
        if (rest.substr(0, 9) == "<![CDATA[") {
            const size_t close = doc_.find("]]>", at_ + 9);
            if (close == npos) break;
            token.kind = token_kind::text;
            token.cdata = true;
            token.text = doc_.substr(at_ + 9, close - at_ - 9);
            at_ = close + 3;
            return token;
        }
        if (rest.substr(0, 2) == "<?") {
            const size_t close = doc_.find("?>", at_ + 2);
            if (close == npos) break;
            at_ = close + 2;
            continue;
        }
        if (rest.substr(0, 2) == "<!") {  // DOCTYPE or another declaration
            const size_t close = doctype_end(doc_, at_ + 2);
            if (close == npos) break;
            at_ = close;
            continue;
        }
        const bool closing = rest.size() > 1 && rest[1] == '/';
        const size_t name_begin = at_ + (closing ? 2 : 1);
        size_t name_end = name_begin;
        while (name_end < doc_.size() && is_name_char(doc_[name_end])) ++name_end;
        if (name_end == name_begin || !is_name_start(doc_[name_begin])) {
            // A '<' that opens no tag: text, one byte, as servers mean it.
            token.kind = token_kind::text;
            token.text = doc_.substr(at_, 1);
            ++at_;
            return token;
        }
        const size_t close = tag_end(doc_, name_end);
        if (close == npos) break;
        token.name = doc_.substr(name_begin, name_end - name_begin);
        if (closing) {
            token.kind = token_kind::end;
        } else {
            token.kind = token_kind::start;
            size_t attrs_end = close;
            if (attrs_end > name_end && doc_[attrs_end - 1] == '/') {
                token.self_closing = true;
                --attrs_end;
            }
            token.attributes = doc_.substr(name_end, attrs_end - name_end);
        }
        at_ = close + 1;
        return token;
    }
    at_ = doc_.size();
    token.kind = token_kind::done;
    return token;
}

}  // namespace content
