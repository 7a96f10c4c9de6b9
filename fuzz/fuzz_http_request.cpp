/*
 * Fuzz target: a request head as the servers read it (the event port, the
 * file server). The input is the split points (fuzz_splits.h), then the
 * bytes a client sent.
 *
 * The head parsed whole and as the pieces arrive give the same outcome and
 * head; a head we accept, libsoup accepts with the same method, target,
 * version and fields (fuzz_head_oracle.h); its framing is a length, chunked
 * or none, and an error names the status to answer.
 */
#include <string>

#include "fuzz_head_oracle.h"
#include "fuzz_splits.h"
#include "fuzz_support.h"
#include "http_body.h"
#include "http_head.h"

namespace {

using namespace rc_http;

bool same_head(const message_head &a, const message_head &b) {
    if (a.method != b.method || a.target != b.target || a.size != b.size ||
        a.version_minor != b.version_minor || a.fields.size() != b.fields.size())
        return false;
    for (size_t i = 0; i < a.fields.size(); ++i)
        if (a.fields[i].name != b.fields[i].name || a.fields[i].value != b.fields[i].value)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const rcfuzz::split_input in = rcfuzz::take_splits(data, size);
    const std::string_view wire = in.payload;

    head_parser whole(head_kind::request);
    const parse_status status = whole.parse(wire);
    head_parser pieces(head_kind::request);
    parse_status split = parse_status::incomplete;
    for (size_t end : rcfuzz::read_ends(in)) {
        split = pieces.parse(wire.substr(0, end));
        if (split != parse_status::incomplete) break;
    }
    FUZZ_CHECK(split == status && pieces.error() == whole.error());
    if (status != parse_status::done) return 0;
    const message_head &head = whole.head();
    FUZZ_CHECK(same_head(head, pieces.head()));

    if (head.version_minor > 1) return 0;  // HTTP/1.1 to us, refused by libsoup
    // libsoup reads from the request line on: the empty lines we skip
    // before it go.
    size_t start = 0;
    while (start < head.size && (wire[start] == '\r' || wire[start] == '\n')) ++start;
    SoupMessageHeaders *soup = soup_message_headers_new(SOUP_MESSAGE_HEADERS_REQUEST);
    char *method = nullptr, *path = nullptr;
    SoupHTTPVersion version;
    const guint verdict = soup_headers_parse_request(wire.data() + start, int(head.size - start),
                                                     soup, &method, &path, &version);
    // An Expect other than 100-continue is 417 to libsoup, a server's
    // answer rather than a fault of the head; the fields are parsed alike.
    const bool expectation = verdict == SOUP_STATUS_EXPECTATION_FAILED && head.find("Expect");
    if (verdict != SOUP_STATUS_OK && !expectation)
        std::fprintf(stderr, "libsoup answered %u to a head we took\n", verdict);
    FUZZ_CHECK(verdict == SOUP_STATUS_OK || expectation);
    if (!expectation) {  // libsoup gives no request line with a 417
        FUZZ_CHECK(method && head.method == method);
        FUZZ_CHECK(path && head.target == path);
        FUZZ_CHECK(version == (head.version_minor == 0 ? SOUP_HTTP_1_0 : SOUP_HTTP_1_1));
    }
    rcfuzz::check_fields_as_soup(head, soup);
    g_free(method);
    g_free(path);
    soup_message_headers_unref(soup);

    const framing f = request_framing(head, 4096);
    if (f.error == framing_error::none) {
        FUZZ_CHECK(f.kind != framing_kind::until_close);  // a request's body is framed
    } else {
        FUZZ_CHECK(f.reject_status == 400 || f.reject_status == 413 || f.reject_status == 501);
    }
    return 0;
}
