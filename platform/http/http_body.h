/*
 * Where a message's body ends (RFC 9112 §6.3), and a reader that takes the
 * body as it arrives, through the chunk decoder where it is chunked, within
 * a bound.
 *
 * The framing rules, in order:
 *  - a response to HEAD, and every 1xx, 204 and 304, has no body;
 *  - Transfer-Encoding, when it names a coding other than "identity",
 *    overrides Content-Length, and the connection is closed after the
 *    message (both present may be an attempt at smuggling);
 *  - of the transfer codings only chunked, applied once, can be decoded:
 *    in a request, chunked not last is 400 and any other coding 501; in a
 *    response, any other coding is an error (the RFC would read it to the
 *    close, but a body in an unknown coding is of no use to us);
 *  - Content-Length must be one value: a list of equal values is that
 *    value, different ones or anything but digits an error (a request:
 *    400); a value past the bound is refused before the body is read
 *    (a request: 413);
 *  - otherwise a request has no body and a response is read to the close.
 *
 * A message in HTTP/1.0 with Transfer-Encoding is framed the same way, and
 * closed after: every connection here is closed after its one message.
 */
#ifndef RC_HTTP_BODY_H
#define RC_HTTP_BODY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http_chunked.h"
#include "http_head.h"

namespace rc_http {

enum class framing_kind { none, length, chunked, until_close };

enum class framing_error {
    none,
    bad_content_length,  // not digits, or values that differ
    body_too_large,      // a Content-Length past the bound
    unsupported_coding,  // a transfer coding other than chunked
    chunked_not_last,    // a request whose codings do not end in chunked
};

struct framing {
    framing_kind kind = framing_kind::none;
    uint64_t length = 0;       // framing_kind::length
    bool close_after = false;  // Transfer-Encoding came with Content-Length
    framing_error error = framing_error::none;
    int reject_status = 0;  // for a request in error: the status to answer
};

// The framing of a response to a request of method `method`.
framing response_framing(const message_head &head, std::string_view method, uint64_t max_body);
// The framing of a request.
framing request_framing(const message_head &head, uint64_t max_body);

enum class body_status { incomplete, done, error, too_large };

enum class body_error {
    none,
    cut_short,  // the connection closed before the body's end
    chunked,    // the chunk decoder's error (chunk_error())
    too_large,
};

class body_reader {
public:
    // `f` without an error; the bound applies to every framing. For chunked
    // bodies, `chunks` bounds the lines and the trailer (its body_bytes is
    // replaced by `max_body`).
    body_reader(const framing &f, uint64_t max_body, chunk_bounds chunks = chunk_bounds());

    // Takes body bytes from `data`, appending the body to *out; *used is
    // what was taken (less than all once the body ends).
    body_status feed(std::string_view data, std::string *out, size_t *used);
    // The peer closed the connection: the end of a body read to the close,
    // an error for one cut short.
    body_status closed();

    body_status status() const { return status_; }
    body_error error() const { return error_; }
    chunk_error chunked_error() const { return chunks_.error(); }

private:
    body_status fail(body_error e);

    framing_kind kind_;
    uint64_t remaining_ = 0;  // framing_kind::length
    uint64_t max_body_;
    uint64_t taken_ = 0;  // framing_kind::until_close
    chunk_decoder chunks_;
    body_status status_ = body_status::incomplete;
    body_error error_ = body_error::none;
};

}  // namespace rc_http

#endif
