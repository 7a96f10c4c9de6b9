/*
 * Fuzz target: a response as the HTTP client reads it, head then body
 * (plain to the close, with Content-Length, chunked). The input's first
 * byte picks the request's method (GET, HEAD, POST); then come the split
 * points (fuzz_splits.h) and the bytes from the wire.
 *
 * The head parsed whole and parsed as the pieces arrive give the same
 * outcome and the same head; a head we accept, libsoup accepts with the
 * same status and fields (fuzz_head_oracle.h); the body read whole and in
 * pieces gives the same body and the same end, and never passes its bound.
 */
#include <string>

#include "fuzz_head_oracle.h"
#include "fuzz_splits.h"
#include "fuzz_support.h"
#include "http_body.h"
#include "http_head.h"

namespace {

using namespace rc_http;

constexpr uint64_t kMaxBody = 8192;

struct head_outcome {
    parse_status status = parse_status::incomplete;
    head_error error = head_error::none;
};

// Parses growing prefixes of `wire`, as a client's buffer grows.
head_outcome parse_in_pieces(head_parser &parser, std::string_view wire,
                             const std::vector<size_t> &ends) {
    head_outcome out;
    for (size_t end : ends) {
        out.status = parser.parse(wire.substr(0, end));
        if (out.status != parse_status::incomplete) break;
    }
    out.error = parser.error();
    return out;
}

bool same_head(const message_head &a, const message_head &b) {
    if (a.status != b.status || a.reason != b.reason || a.size != b.size ||
        a.version_minor != b.version_minor || a.fields.size() != b.fields.size())
        return false;
    for (size_t i = 0; i < a.fields.size(); ++i)
        if (a.fields[i].name != b.fields[i].name || a.fields[i].value != b.fields[i].value)
            return false;
    return true;
}

struct body_outcome {
    body_status status = body_status::incomplete;
    body_error error = body_error::none;
    std::string body;
    size_t used = 0;
};

body_outcome read_body(const framing &f, std::string_view bytes, const std::vector<size_t> &ends) {
    body_reader reader(f, kMaxBody);
    body_outcome out;
    size_t from = 0;
    out.status = reader.status();
    for (size_t end : ends) {
        if (out.status != body_status::incomplete) break;
        size_t used = 0;
        out.status = reader.feed(bytes.substr(from, end - from), &out.body, &used);
        FUZZ_CHECK(used <= end - from);
        out.used += used;
        from = end;
    }
    if (out.status == body_status::incomplete) out.status = reader.closed();
    out.error = reader.error();
    FUZZ_CHECK(out.body.size() <= kMaxBody);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    static const char *const kMethods[] = {"GET", "HEAD", "POST"};
    const char *method = kMethods[data[0] % 3];
    const rcfuzz::split_input in = rcfuzz::take_splits(data + 1, size - 1);
    const std::string_view wire = in.payload;

    head_parser whole(head_kind::response);
    const parse_status status = whole.parse(wire);
    head_parser pieces(head_kind::response);
    const head_outcome split = parse_in_pieces(pieces, wire, rcfuzz::read_ends(in));
    FUZZ_CHECK(split.status == status && split.error == whole.error());
    if (status != parse_status::done) return 0;
    const message_head &head = whole.head();
    FUZZ_CHECK(same_head(head, pieces.head()));
    FUZZ_CHECK(head.size <= wire.size() && head.status >= 100 && head.status <= 999);

    // HTTP/1.2 and later minors are HTTP/1.1 to us, as RFC 9112 §2.3 asks;
    // libsoup refuses them.
    if (head.version_minor > 1) return 0;
    SoupMessageHeaders *soup = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    SoupHTTPVersion version;
    guint soup_status = 0;
    char *reason = nullptr;
    const bool accepted = soup_headers_parse_response(wire.data(), int(head.size), soup, &version,
                                                      &soup_status, &reason);
    if (!accepted) std::fprintf(stderr, "libsoup refused a head we took\n");
    FUZZ_CHECK(accepted);
    FUZZ_CHECK(soup_status == guint(head.status));
    FUZZ_CHECK(version == (head.version_minor == 0 ? SOUP_HTTP_1_0 : SOUP_HTTP_1_1));
    rcfuzz::check_fields_as_soup(head, soup);
    g_free(reason);
    soup_message_headers_unref(soup);

    const framing f = response_framing(head, method, kMaxBody);
    if (f.error != framing_error::none) return 0;
    if (f.kind == framing_kind::chunked && head.find("Content-Length")) FUZZ_CHECK(f.close_after);
    const std::string_view rest = wire.substr(head.size);
    const body_outcome one = read_body(f, rest, {rest.size()});
    rcfuzz::split_input body_in = in;
    body_in.payload = rest;
    const body_outcome many = read_body(f, rest, rcfuzz::read_ends(body_in));
    FUZZ_CHECK(one.status == many.status && one.error == many.error && one.body == many.body);
    if (one.status == body_status::done) FUZZ_CHECK(one.used == many.used);
    if (f.kind == framing_kind::length && one.status == body_status::done)
        FUZZ_CHECK(one.body == rest.substr(0, size_t(f.length)));
    return 0;
}
