/*
 * The reply reader of http_reply.h.
 */
#include "http_reply.h"

namespace rc_http {

namespace {

struct error_name {
    reply_error error;
    const char *name;
};
constexpr error_name kErrorNames[] = {
    {reply_error::none, "none"},
    {reply_error::head, "bad head"},
    {reply_error::interim, "interim heads"},
    {reply_error::framing, "bad framing"},
    {reply_error::body, "bad body"},
    {reply_error::too_large, "body too large"},
    {reply_error::cut_short, "cut short"},
};

}  // namespace

const char *reply_error_name(reply_error e) {
    for (const auto &row : kErrorNames)
        if (row.error == e) return row.name;
    return "?";
}

reply_reader::reply_reader(std::string_view method, reply_bounds bounds)
    : method_(method), bounds_(bounds), parser_(head_kind::response, bounds.head) {}

reply_status reply_reader::fail(reply_error e) {
    error_ = e;
    status_ = reply_status::error;
    return status_;
}

std::string_view reply_reader::field(std::string_view name) const {
    if (!have_head_) return std::string_view();
    const rc_http::field *f = parser_.head().find(name);
    return f ? f->value : std::string_view();
}

reply_status reply_reader::feed(std::string_view data) {
    if (status_ != reply_status::incomplete) return status_;
    if (have_head_) return feed_body(data);
    head_buffer_.append(data.data(), data.size());
    return take_head();
}

// Parses what the head buffer holds: interim heads are dropped from its
// front, the final one stays, and what follows it goes to the body.
reply_status reply_reader::take_head() {
    for (;;) {
        const parse_status s = parser_.parse(head_buffer_);
        if (s == parse_status::incomplete) return status_;
        if (s == parse_status::error) return fail(reply_error::head);
        const int code = parser_.head().status;
        if (code >= 200) break;
        // 101 answers an Upgrade, which is never asked for.
        if (code == 101 || ++interim_ > bounds_.interim_heads) return fail(reply_error::interim);
        head_buffer_.erase(0, parser_.head().size);
        parser_.reset();
    }
    have_head_ = true;
    framing_ = response_framing(parser_.head(), method_, bounds_.body_bytes);
    if (framing_.error == framing_error::body_too_large) return fail(reply_error::too_large);
    if (framing_.error != framing_error::none) return fail(reply_error::framing);
    body_.emplace(framing_, bounds_.body_bytes, bounds_.chunks);
    // The head's views point into the buffer: it is only shortened (which
    // never moves it), never written again.
    const size_t size = parser_.head().size;
    const std::string rest = head_buffer_.substr(size);
    head_buffer_.resize(size);
    return feed_body(rest);
}

reply_status reply_reader::feed_body(std::string_view data) {
    size_t used = 0;
    switch (body_->feed(data, &body_text_, &used)) {
    case body_status::incomplete: return status_;
    case body_status::done: return status_ = reply_status::done;
    case body_status::too_large: return fail(reply_error::too_large);
    case body_status::error: return fail(reply_error::body);
    }
    return status_;
}

reply_status reply_reader::closed() {
    if (status_ != reply_status::incomplete) return status_;
    if (!have_head_) return fail(reply_error::cut_short);
    switch (body_->closed()) {
    case body_status::done: return status_ = reply_status::done;
    case body_status::too_large: return fail(reply_error::too_large);
    default: return fail(reply_error::cut_short);
    }
}

}  // namespace rc_http
