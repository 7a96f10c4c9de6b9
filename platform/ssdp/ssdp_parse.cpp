/*
 * Reading an SSDP datagram: its start line (NOTIFY, M-SEARCH, or a
 * response's status line) and its header fields, within the bounds of
 * ssdp_message.h. Field names are HTTP tokens; a value loses the blanks
 * around it, and a line folded onto the next (an old HTTP form) is joined
 * with one blank. Control bytes other than a tab anywhere in the head make
 * the message unreadable, so that nothing raw is kept from it.
 */
#include <cstring>

#include "ssdp_message.h"

namespace ssdp {

namespace {

bool is_token_char(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x | 0x20);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y | 0x20);
        if (x != y) return false;
    }
    return true;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// The next line of `rest` without its end (CRLF or LF); false at the end
// of the text.
bool next_line(std::string_view *rest, std::string_view *line) {
    if (rest->empty()) return false;
    size_t end = rest->find('\n');
    std::string_view taken = end == std::string_view::npos ? *rest : rest->substr(0, end);
    rest->remove_prefix(end == std::string_view::npos ? rest->size() : end + 1);
    if (!taken.empty() && taken.back() == '\r') taken.remove_suffix(1);
    *line = taken;
    return true;
}

bool clean(std::string_view line) {
    for (char c : line) {
        unsigned char u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7f) return false;
    }
    return true;
}

bool http_version(std::string_view text) { return text == "HTTP/1.1" || text == "HTTP/1.0"; }

bool start_line(std::string_view line, Message *out) {
    if (line == "NOTIFY * HTTP/1.1" || line == "NOTIFY * HTTP/1.0") {
        out->kind = Kind::kNotify;
        return true;
    }
    if (line == "M-SEARCH * HTTP/1.1" || line == "M-SEARCH * HTTP/1.0") {
        out->kind = Kind::kSearch;
        return true;
    }
    // "HTTP/1.1 200 OK": three digits after the version, then a blank and
    // any reason (or none).
    size_t space = line.find(' ');
    if (space == std::string_view::npos || !http_version(line.substr(0, space))) return false;
    std::string_view code = line.substr(space + 1);
    if (code.size() < 3) return false;
    int status = 0;
    for (size_t i = 0; i < 3; ++i) {
        if (code[i] < '0' || code[i] > '9') return false;
        status = status * 10 + (code[i] - '0');
    }
    if (code.size() > 3 && code[3] != ' ') return false;
    if (status < 100) return false;
    out->kind = Kind::kResponse;
    out->status = status;
    return true;
}

}  // namespace

const std::string *Message::field(std::string_view name) const {
    for (const Field &f : fields)
        if (equal_nocase(f.name, name)) return &f.value;
    return nullptr;
}

bool parse(const char *data, size_t size, Message *out) {
    *out = Message{};
    if (!data || size == 0 || size > kMaxDatagram) return false;
    std::string_view rest(data, size);
    std::string_view line;
    Message message;
    if (!next_line(&rest, &line) || !clean(line) || !start_line(line, &message)) return false;
    while (next_line(&rest, &line)) {
        if (line.empty()) break;  // the end of the head; a body is not ours
        if (!clean(line)) return false;
        if (is_blank(line.front())) {
            // A folded line continues the field before it.
            if (message.fields.empty()) return false;
            std::string_view more = trimmed(line);
            std::string &value = message.fields.back().value;
            if (!more.empty()) {
                if (!value.empty()) value += ' ';
                value.append(more.data(), more.size());
            }
            continue;
        }
        size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0 || colon > kMaxFieldName) return false;
        std::string_view name = line.substr(0, colon);
        for (char c : name)
            if (!is_token_char(static_cast<unsigned char>(c))) return false;
        if (message.fields.size() == kMaxFields) return false;
        std::string_view value = trimmed(line.substr(colon + 1));
        message.fields.push_back(
            {std::string(name.data(), name.size()), std::string(value.data(), value.size())});
    }
    *out = std::move(message);
    return true;
}

}  // namespace ssdp
