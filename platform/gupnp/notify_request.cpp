/*
 * The HTTP side of a NOTIFY as it arrives on the event server: its head
 * (request line and the fields eventing needs) and its body's framing,
 * with a Content-Length or chunked. Only text in, results out; the
 * connection itself is notify_connections.cpp's.
 *
 * Everything is bounded: the head to kNotifyHeadMax bytes, a declared
 * length to kEventBodyMax (larger is reported, not read), a chunked body
 * to the same as it is decoded, a chunk-size line to a kilobyte.
 */
#include <cstring>
#include <string>
#include <string_view>

#include "gupnp_adapter.h"

namespace gupnp_adapter {

namespace {

constexpr size_t kChunkLineMax = 1024;

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // The carriage return goes only from the back: lines are split at the line feed, so CRLF and
    // bare LF input come out the same.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

bool iequals(std::string_view a, const char *b) {
    // The sizes are compared first because a view has no terminating zero, and an equal prefix
    // alone must not match.
    return a.size() == std::strlen(b) && g_ascii_strncasecmp(a.data(), b, a.size()) == 0;
}

// Digits of `base` only; a value past `limit` gives `limit + 1`.
bool parse_number(std::string_view text, int base, size_t limit, size_t *out) {
    if (text.empty()) return false;
    size_t v = 0;
    for (char c : text) {
        const int d = g_ascii_xdigit_value(c);
        // The digit lookup gives -1 for a non-hex character, and the base test turns away a to f
        // in decimal, so signs and inner blanks fail too.
        if (d < 0 || d >= base) return false;
        // Once past the limit the value stops growing, so a long run of digits cannot wrap round
        // to a small number, yet the remaining characters are still checked.
        if (v <= limit) v = v * size_t(base) + size_t(d);
    }
    *out = v > limit ? limit + 1 : v;
    return true;
}

// The fields a NOTIFY is judged by, each kept as its first occurrence.
struct field_entry {
    const char *name;
    std::string notify_head::*text;
    bool notify_head::*present;
};
constexpr field_entry kFields[] = {
    {"SID", &notify_head::sid, &notify_head::has_sid},
    {"SEQ", &notify_head::seq, &notify_head::has_seq},
    {"NT", &notify_head::nt, &notify_head::has_nt},
    {"NTS", &notify_head::nts, &notify_head::has_nts},
};

head_status read_field(std::string_view name, std::string_view value, notify_head *head) {
    for (const auto &f : kFields) {
        if (!iequals(name, f.name)) continue;
        if (!(head->*f.present)) head->*f.text = std::string(value);
        head->*f.present = true;
        return head_status::done;
    }
    if (iequals(name, "Content-Length")) {
        size_t length = 0;
        if (!parse_number(value, 10, kEventBodyMax, &length)) return head_status::bad;
        // A repeated length is accepted only if it agrees. Lengths over the limit were all cut to
        // kEventBodyMax + 1, so two of those count as equal.
        if (head->has_length && head->length != length) return head_status::bad;
        head->has_length = true;
        head->length = length;
    } else if (iequals(name, "Transfer-Encoding")) {
        if (!iequals(value, "identity")) head->chunked = true;
    } else if (iequals(name, "Expect")) {
        head->expect_continue = iequals(value, "100-continue");
    }
    return head_status::done;
}

}  // namespace

head_status parse_notify_head(std::string_view in, notify_head *head, size_t *body_at) {
    size_t end = in.find("\r\n\r\n");
    size_t sep = 4;
    const size_t lf = in.find("\n\n");
    // Whichever blank line comes first ends the head, so a CRLF pair inside the body cannot extend
    // a head that ended with bare line feeds.
    if (lf != std::string_view::npos && (end == std::string_view::npos || lf < end)) {
        end = lf;
        sep = 2;
    }
    if (end == std::string_view::npos)
        return in.size() > kNotifyHeadMax ? head_status::too_large : head_status::incomplete;
    if (end > kNotifyHeadMax) return head_status::too_large;

    *head = notify_head{};
    const std::string_view block = in.substr(0, end);
    size_t line_end = block.find('\n');
    const std::string_view request = trimmed(block.substr(0, line_end));
    const size_t sp1 = request.find(' ');
    const size_t sp2 = sp1 == std::string_view::npos ? sp1 : request.find(' ', sp1 + 1);
    // For "NOTIFY /e HTTP/1.1" the spaces are at 6 and 9, giving the path "/e"; two spaces in a
    // row would make it empty and are refused.
    if (sp2 == std::string_view::npos || sp2 == sp1 + 1) return head_status::bad;
    head->method = std::string(request.substr(0, sp1));
    head->path = std::string(request.substr(sp1 + 1, sp2 - sp1 - 1));
    if (request.compare(sp2 + 1, 5, "HTTP/") != 0) return head_status::bad;

    while (line_end != std::string_view::npos && line_end < block.size()) {
        const size_t start = line_end + 1;
        line_end = block.find('\n', start);
        const std::string_view line = block.substr(
            start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
        if (trimmed(line).empty()) continue;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return head_status::bad;
        const std::string_view name = line.substr(0, colon);
        // A blank before the colon is refused, which also stops a folded continuation line from
        // passing as a field of its own.
        if (name.find_first_of(" \t") != std::string_view::npos) return head_status::bad;
        if (read_field(name, trimmed(line.substr(colon + 1)), head) == head_status::bad)
            return head_status::bad;
    }
    *body_at = end + sep;
    return head_status::done;
}

// Takes what it can from the front of `in` and appends the decoded bytes to `body`. The step and
// the bytes still owed survive between calls, so input may be cut anywhere: "4\r\nab" yields "ab"
// with 2 owed, and "cd\r\n0\r\n\r\n" then completes "abcd". The same body must be passed each
// time, since its size is what the limit is checked against.
body_status chunk_decoder::feed(std::string &in, std::string *body) {
    size_t at = 0;
    body_status result = body_status::incomplete;
    while (result == body_status::incomplete && at < in.size()) {
        if (step_ == step::data) {
            const size_t n = std::min(remaining_, in.size() - at);
            body->append(in, at, n);
            at += n;
            remaining_ -= n;
            if (remaining_ == 0) step_ = step::data_end;
            continue;
        }
        const size_t eol = in.find('\n', at);
        if (eol == std::string::npos) {
            // An unfinished line stays in `in` for the next call, so without this bound a sender
            // that never ends it could make the buffer grow.
            if (in.size() - at > kChunkLineMax) result = body_status::bad;
            break;
        }
        std::string_view line = trimmed(std::string_view(in).substr(at, eol - at));
        at = eol + 1;
        switch (step_) {
        case step::size_line: {
            const size_t ext = line.find(';');
            if (ext != std::string_view::npos) line = trimmed(line.substr(0, ext));
            size_t size = 0;
            // The size is capped at kEventBodyMax + 1, which keeps the sum in the next test from
            // wrapping. An extension is already cut off, so "1a;x=y" reads as 26.
            if (!parse_number(line, 16, kEventBodyMax, &size)) {
                result = body_status::bad;
            } else if (body->size() + size > kEventBodyMax) {
                result = body_status::too_large;
            } else if (size == 0) {
                step_ = step::trailer;
            } else {
                remaining_ = size;
                step_ = step::data;
            }
            break;
        }
        case step::data_end:
            // Only the line end that closes the chunk may stand here; anything else means the data
            // ran longer than its declared size.
            if (!line.empty()) result = body_status::bad;
            step_ = step::size_line;
            break;
        case step::trailer:
            // Trailer fields are read and dropped until the blank line, which alone completes the
            // body.
            if (line.empty()) result = body_status::done;
            break;
        case step::data: break;
        }
    }
    // Only consumed bytes go, so whatever follows a finished body is left for the caller.
    in.erase(0, at);
    return result;
}

}  // namespace gupnp_adapter
