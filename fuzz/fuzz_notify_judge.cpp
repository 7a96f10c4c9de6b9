/*
 * Fuzz target: the one judgement of a request to the event port, from its
 * head, as a renderer or any host on the LAN may send it. The first input
 * byte picks the sender (the host we subscribed at, this machine, another
 * host, none) and whether a SUBSCRIBE of ours is unanswered; the rest is
 * the head.
 *
 * Two subscriptions stand: one made at 192.0.2.7, one whose host is not
 * known (any). libsoup's header parser is the oracle of what was sent: an
 * event is taken only when libsoup reads a NOTIFY whose SID is one of ours
 * (once), sent to that subscription's callback path from its host or this
 * machine, with NT upnp:event, NTS upnp:propchange and a SEQ. A request
 * waits for its SID only while a SUBSCRIBE is unanswered.
 */
#include <libsoup/soup.h>

#include <string>
#include <string_view>

#include "fuzz_support.h"
#include <glib.h>

#include "gupnp_adapter.h"

namespace {

using namespace gupnp_adapter;

struct subscription {
    const char *sid, *path, *peer;
};
constexpr subscription kSubscriptions[] = {
    {"uuid:sub-1", "/rendercli-event/1", "192.0.2.7"},
    {"uuid:sub-2", "/rendercli-event/2", ""},
};
constexpr const char *kOwnAddress = "192.0.2.1";
constexpr const char *kSenders[] = {"192.0.2.7", "192.0.2.1", "198.51.100.9", ""};

bool find(void *, std::string_view sid, event_target *out) {
    for (const auto &s : kSubscriptions)
        if (sid == s.sid) {
            out->path = s.path;
            out->peer = s.peer;
            return true;
        }
    return false;
}

const subscription *ours(const char *sid) {
    for (const auto &s : kSubscriptions)
        if (sid && std::string_view(sid) == s.sid) return &s;
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const std::string peer = kSenders[data[0] & 3];
    notify_lookup lookup;
    lookup.find = find;
    lookup.answers_pending = (data[0] & 4) != 0;
    lookup.own_address = kOwnAddress;
    const std::string_view head(reinterpret_cast<const char *>(data) + 1, size - 1);

    const notify_verdict v = judge_notify_text(head, peer, lookup);
    FUZZ_CHECK(v.status == 0 || v.status == 400 || v.status == 405 || v.status == 412);
    if (v.await_sid) FUZZ_CHECK(lookup.answers_pending && v.status == 0);
    if (v.status != 0 || v.await_sid) return 0;

    // Taken: libsoup must read the same NOTIFY from the bytes.
    rc_http::head_parser parser(rc_http::head_kind::request);
    FUZZ_CHECK(parser.parse(head) == rc_http::parse_status::done);
    // HTTP/1.2 and later minors are HTTP/1.1 to us; libsoup refuses them.
    if (parser.head().version_minor > 1) return 0;
    const size_t head_size = parser.head().size;
    size_t start = 0;
    while (start < head_size && (head[start] == '\r' || head[start] == '\n')) ++start;
    SoupMessageHeaders *fields = soup_message_headers_new(SOUP_MESSAGE_HEADERS_REQUEST);
    char *method = nullptr, *path = nullptr;
    SoupHTTPVersion version;
    const guint parsed = soup_headers_parse_request(head.data() + start, int(head_size - start),
                                                    fields, &method, &path, &version);
    FUZZ_CHECK(parsed == SOUP_STATUS_OK || parsed == SOUP_STATUS_EXPECTATION_FAILED);
    if (parsed == SOUP_STATUS_OK) {
        FUZZ_CHECK(method && std::string_view(method) == "NOTIFY");
        const char *sid = soup_message_headers_get_list(fields, "SID");
        const subscription *s = ours(sid);
        if (!s) std::fprintf(stderr, "taken with SID \"%s\"\n", sid ? sid : "(none)");
        FUZZ_CHECK(s != nullptr);
        FUZZ_CHECK(path && std::string_view(path) == s->path);
        FUZZ_CHECK(!*s->peer || peer == s->peer || peer == kOwnAddress);
        const char *nt = soup_message_headers_get_list(fields, "NT");
        const char *nts = soup_message_headers_get_list(fields, "NTS");
        FUZZ_CHECK(nt && std::string_view(nt) == "upnp:event");
        FUZZ_CHECK(nts && std::string_view(nts) == "upnp:propchange");
        FUZZ_CHECK(soup_message_headers_get_list(fields, "SEQ") != nullptr);
    }
    g_free(method);
    g_free(path);
    soup_message_headers_unref(fields);
    return 0;
}
