/*
 * A client's reading of one reply, from bytes: interim (1xx) heads skipped
 * within a bound, the final head, its framing, and the body through the
 * body reader. Pure: bytes in, a verdict out; the socket is the caller's
 * (http_client.h).
 *
 * Only the head is buffered (to its bound); body bytes go straight to the
 * body reader, so every byte received is looked at once.
 */
#ifndef RC_HTTP_REPLY_H
#define RC_HTTP_REPLY_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http_body.h"
#include "http_head.h"

namespace rc_http {

enum class reply_status { incomplete, done, error };

enum class reply_error {
    none,
    head,       // the head broke a rule or a bound (head_error())
    interim,    // more than interim_heads 1xx heads, or a 101 we never asked for
    framing,    // the final head's framing (framing_error())
    body,       // the body broke a rule (chunked_error())
    too_large,  // the body passed its bound
    cut_short,  // the connection closed before the reply's end
};

const char *reply_error_name(reply_error e);

struct reply_bounds {
    uint64_t body_bytes = limits::reply_body_bytes;
    head_bounds head;
    chunk_bounds chunks;
    size_t interim_heads = limits::interim_heads;
};

class reply_reader {
public:
    // `method` is the request's (a reply to HEAD has no body).
    explicit reply_reader(std::string_view method, reply_bounds bounds = reply_bounds());

    // Takes the next bytes received. Bytes after the reply's end are
    // ignored (the connection is closed after one reply).
    reply_status feed(std::string_view data);
    // The peer closed the connection.
    reply_status closed();

    reply_status status() const { return status_; }
    reply_error error() const { return error_; }
    head_error head_failure() const { return parser_.error(); }
    framing_error framing_failure() const { return framing_.error; }
    chunk_error chunk_failure() const { return body_ ? body_->chunked_error() : chunk_error::none; }

    // Once the final head is in (then also after done):
    bool has_head() const { return have_head_; }
    const message_head &head() const { return parser_.head(); }
    int status_code() const { return have_head_ ? parser_.head().status : 0; }
    // The first field of that name, trimmed; empty when absent.
    std::string_view field(std::string_view name) const;
    // The body so far; whole once done.
    std::string &body() { return body_text_; }

private:
    reply_status fail(reply_error e);
    reply_status take_head();
    reply_status feed_body(std::string_view data);

    std::string method_;
    reply_bounds bounds_;
    head_parser parser_;
    std::string head_buffer_;
    size_t interim_ = 0;
    bool have_head_ = false;
    framing framing_;
    std::optional<body_reader> body_;
    std::string body_text_;
    reply_status status_ = reply_status::incomplete;
    reply_error error_ = reply_error::none;
};

}  // namespace rc_http

#endif
