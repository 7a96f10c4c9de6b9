/*
 * The one judgement of a request to the event port, from its head alone:
 * what status it earns before its body is read, or that its body may be
 * read. Only views in, a verdict out, so it can be driven by the bytes of
 * a head alone (judge_notify_text) as well as by the server.
 *
 * In this order:
 *  - another method than NOTIFY: 405 (Allow: NOTIFY);
 *  - SID, NT, NTS or SEQ on more than one line: 400 (each is one value,
 *    and a second line could be read either way);
 *  - a SID that none of our subscriptions holds: 412; but while a
 *    SUBSCRIBE of ours is unanswered, its answer may bring that SID: the
 *    request is read and waits for it;
 *  - a path that is not its subscription's callback path: 412;
 *  - a sender that is neither the host we subscribed at nor this machine
 *    itself: 412 (only the renderer that holds a subscription sends its
 *    events; one on this machine connects from our own address);
 *  - NT or NTS missing: 400;
 *  - NT not "upnp:event", NTS not "upnp:propchange", SEQ missing or no
 *    number, a SID not of the "uuid:" form: 412.
 * Framing (lengths, chunked, the size bound) is the server engine's,
 * before this judgement.
 */
#include <cerrno>
#include <string>
#include <string_view>

#include <cstdlib>

#include "gupnp_adapter.h"
#include "http_fields.h"

namespace gupnp_adapter {

bool parse_event_seq(const std::string &text, uint32_t *out) {
    // As GUPnP reads it: the decimal number at the start (none is 0), up
    // to 2^32 - 1.
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    if (errno != 0 || v > UINT32_MAX) return false;
    if (out) *out = uint32_t(v);
    return true;
}

notify_verdict judge_notify(const rc_http::message_head &h, std::string_view peer,
                            const notify_lookup &lookup) {
    notify_verdict v;
    if (h.method != "NOTIFY") {
        v.status = 405;
        return v;
    }
    // Each of these is one value: a second line of one could be read
    // either way, so the request is malformed.
    for (const char *single : {"SID", "NT", "NTS", "SEQ"}) {
        size_t lines = 0;
        for (const auto &f : h.fields) lines += rc_http::iequals(f.name, single);
        if (lines > 1) {
            v.status = 400;
            return v;
        }
    }
    const rc_http::field *sid = h.find("SID");
    event_target target;
    const bool known = sid && lookup.find && lookup.find(lookup.cookie, sid->value, &target);
    if (!known && sid && lookup.answers_pending) {
        v.await_sid = true;  // judged again once the SID is known
        return v;
    }
    const rc_http::field *nt = h.find("NT");
    const rc_http::field *nts = h.find("NTS");
    const rc_http::field *seq = h.find("SEQ");
    const bool from_this_host = !lookup.own_address.empty() && peer == lookup.own_address;
    if (!known || target.path != h.target)
        v.status = 412;
    else if (!target.peer.empty() && target.peer != peer && !from_this_host)
        v.status = 412;
    else if (!nt || !nts)
        v.status = 400;
    else if (nt->value != "upnp:event" || nts->value != "upnp:propchange")
        v.status = 412;
    else if (!seq || !parse_event_seq(std::string(seq->value), &v.seq))
        v.status = 412;
    else if (sid->value.size() <= 5 || sid->value.substr(0, 5) != "uuid:")
        v.status = 412;
    return v;
}

notify_verdict judge_notify_text(std::string_view bytes, std::string_view peer,
                                 const notify_lookup &lookup) {
    rc_http::head_parser parser(rc_http::head_kind::request);
    notify_verdict v;
    if (parser.parse(bytes) != rc_http::parse_status::done) {
        v.status = 400;
        return v;
    }
    return judge_notify(parser.head(), peer, lookup);
}

}  // namespace gupnp_adapter
