/*
 * Message framing and the body reader of http_body.h.
 */
#include "http_body.h"

#include <algorithm>

namespace rc_http {

namespace {

// What the Transfer-Encoding fields of a head say, all of them taken as
// one list, "identity" dropped.
struct codings {
    size_t count = 0;    // codings other than identity
    size_t chunked = 0;  // how many of them are chunked
    bool chunked_last = false;
};

codings transfer_codings(const message_head &head) {
    codings c;
    for (const field &f : head.fields) {
        if (!iequals(f.name, "Transfer-Encoding")) continue;
        std::string_view list = f.value;
        while (!list.empty()) {
            const size_t comma = list.find(',');
            std::string_view element = list.substr(0, comma);
            const size_t semi = element.find(';');
            if (semi != std::string_view::npos) element = element.substr(0, semi);
            element = trim_ows(element);
            if (!element.empty() && !iequals(element, "identity")) {
                ++c.count;
                c.chunked_last = iequals(element, "chunked");
                if (c.chunked_last) ++c.chunked;
            }
            if (comma == std::string_view::npos) break;
            list.remove_prefix(comma + 1);
        }
    }
    return c;
}

framing with_error(framing_error e, int status) {
    framing f;
    f.error = e;
    f.reject_status = status;
    return f;
}

// The rules both directions share: Transfer-Encoding, then Content-Length.
// `request` picks the statuses of a request's errors, and what neither
// field means: no body for a request, the rest of the connection for a
// response.
framing common_framing(const message_head &head, uint64_t max_body, bool request) {
    const codings c = transfer_codings(head);
    bool has_length = false;
    uint64_t length = 0;
    const length_status ls =
        content_length(head.fields.data(), head.fields.size(), max_body, &has_length, &length);
    if (c.count) {
        if (!c.chunked_last && request) return with_error(framing_error::chunked_not_last, 400);
        if (c.count != 1 || c.chunked != 1)
            return with_error(framing_error::unsupported_coding, request ? 501 : 0);
        framing f;
        f.kind = framing_kind::chunked;
        // Whatever its value, a Content-Length here is overridden; the
        // connection does not outlive the message.
        f.close_after = has_length || ls != length_status::ok;
        return f;
    }
    if (ls == length_status::bad)
        return with_error(framing_error::bad_content_length, request ? 400 : 0);
    if (ls == length_status::too_large)
        return with_error(framing_error::body_too_large, request ? 413 : 0);
    framing f;
    if (has_length) {
        f.kind = length ? framing_kind::length : framing_kind::none;
        f.length = length;
    } else if (!request) {
        f.kind = framing_kind::until_close;
    }
    return f;
}

}  // namespace

framing response_framing(const message_head &head, std::string_view method, uint64_t max_body) {
    if (iequals(method, "HEAD") || head.status < 200 || head.status == 204 || head.status == 304)
        return framing();
    return common_framing(head, max_body, false);
}

framing request_framing(const message_head &head, uint64_t max_body) {
    return common_framing(head, max_body, true);
}

body_reader::body_reader(const framing &f, uint64_t max_body, chunk_bounds chunks)
    : kind_(f.kind), remaining_(f.length), max_body_(max_body), chunks_([&] {
          chunks.body_bytes = size_t(std::min<uint64_t>(max_body, SIZE_MAX));
          return chunks;
      }()) {
    if (kind_ == framing_kind::none) status_ = body_status::done;
    if (kind_ == framing_kind::length && remaining_ > max_body_) fail(body_error::too_large);
}

body_status body_reader::fail(body_error e) {
    error_ = e;
    status_ = e == body_error::too_large ? body_status::too_large : body_status::error;
    return status_;
}

body_status body_reader::feed(std::string_view data, std::string *out, size_t *used) {
    *used = 0;
    if (status_ != body_status::incomplete) return status_;
    switch (kind_) {
    case framing_kind::none: return status_ = body_status::done;
    case framing_kind::length: {
        const size_t n = size_t(std::min<uint64_t>(remaining_, data.size()));
        out->append(data.data(), n);
        *used = n;
        remaining_ -= n;
        if (remaining_ == 0) status_ = body_status::done;
        return status_;
    }
    case framing_kind::chunked: {
        const chunk_status s = chunks_.feed(data, out, used);
        if (s == chunk_status::done) status_ = body_status::done;
        if (s == chunk_status::error) return fail(body_error::chunked);
        if (s == chunk_status::too_large) return fail(body_error::too_large);
        return status_;
    }
    case framing_kind::until_close:
        if (data.size() > max_body_ - taken_) return fail(body_error::too_large);
        out->append(data.data(), data.size());
        taken_ += data.size();
        *used = data.size();
        return status_;
    }
    return status_;
}

body_status body_reader::closed() {
    if (status_ != body_status::incomplete) return status_;
    if (kind_ == framing_kind::until_close) return status_ = body_status::done;
    return fail(body_error::cut_short);
}

}  // namespace rc_http
