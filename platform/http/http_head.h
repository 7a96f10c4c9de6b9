/*
 * The head of an HTTP/1.1 message, request or response, parsed as it
 * arrives: each call scans only the bytes that came since the last one, so
 * a head that comes a byte at a time costs what it costs whole.
 *
 * One rule set, from RFC 9112, for both directions:
 *  - lines end in CRLF, or in a bare LF (RFC 9112 §2.2 lets a recipient
 *    take one); a CR anywhere else is an error;
 *  - obs-fold (a field line that starts with SP or HTAB) is an error in
 *    both directions: field values are views into the caller's buffer, and
 *    a fold would have to be rewritten in place; no device needs one
 *    (folding has been deprecated since RFC 7230), and a refused reply is
 *    a transport failure, the safe outcome;
 *  - a request line is `method SP target SP HTTP/1.x`, method a token,
 *    target visible ASCII only; empty lines before it are skipped;
 *  - a status line is `HTTP/1.x SP 3DIGIT [SP reason]`: exactly three
 *    digits, 100 to 999; the reason may be absent with its SP;
 *  - a field name is a token followed at once by ':'; the value is
 *    trimmed of OWS and may hold no control character but HTAB;
 *  - the head, each line and the number of fields are bounded.
 *
 * The parser keeps offsets, not pointers, while the head is incomplete:
 * the caller's buffer may move between calls (a std::string that grows),
 * as long as the bytes already given stay the same. Once done, head()
 * holds views into the buffer of the last call.
 */
#ifndef RC_HTTP_HEAD_H
#define RC_HTTP_HEAD_H

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "http_fields.h"
#include "http_limits.h"

namespace rc_http {

enum class head_kind { request, response };

enum class parse_status { incomplete, done, error };

enum class head_error {
    none,
    head_too_large,   // no end of head within head_bytes
    line_too_long,    // a line past line_bytes
    too_many_fields,  // more than field_count fields
    bad_start_line,   // the request or status line does not parse
    bad_version,      // not HTTP/1.x
    bad_status,       // not three digits from 100 to 999
    bad_target,       // a request target with a control, SP or non-ASCII byte
    bare_cr,          // a CR not followed by LF
    obs_fold,         // a line that continues the one before it
    bad_field_name,   // no colon, an empty name, or one that is no token
    bad_field_value,  // a control character in a value
};

// Name of an error, for logs and tests.
const char *head_error_name(head_error e);

struct head_bounds {
    size_t head_bytes = limits::head_bytes;
    size_t line_bytes = limits::line_bytes;
    size_t field_count = limits::field_count;
};

// A parsed head; every view points into the caller's buffer.
struct message_head {
    head_kind kind = head_kind::request;
    int version_major = 1;
    int version_minor = 1;
    std::string_view method;  // requests
    std::string_view target;
    int status = 0;  // responses
    std::string_view reason;
    std::vector<field> fields;
    size_t size = 0;  // bytes of the head, its empty line included

    const field *find(std::string_view name) const {
        return find_field(fields.data(), fields.size(), name);
    }
};

class head_parser {
public:
    explicit head_parser(head_kind kind, head_bounds bounds = head_bounds());

    // `data` is everything received since the head began (bytes after the
    // head may follow it). Returns done once the empty line is in; error
    // when a rule or a bound is broken (error() says which). After either,
    // further calls return the same.
    parse_status parse(std::string_view data);

    head_error error() const { return error_; }
    // After done: the head, with views into the last call's `data`.
    const message_head &head() const { return head_; }
    // Starts over for a new head (for instance after a 1xx response).
    void reset();
    // Bytes looked at so far, counted once per look: the parser's work,
    // which stays within a small multiple of the head's size however the
    // head is split.
    size_t bytes_examined() const { return examined_; }

private:
    struct span {
        size_t at = 0;
        size_t size = 0;
    };
    struct field_span {
        span name;
        span value;
    };
    parse_status fail(head_error e);
    bool take_line(std::string_view data, size_t begin, size_t end);
    bool take_request_line(std::string_view line, size_t at);
    bool take_status_line(std::string_view line, size_t at);
    bool take_field_line(std::string_view line, size_t at);
    void finish(std::string_view data, size_t end);

    head_kind kind_;
    head_bounds bounds_;
    parse_status status_ = parse_status::incomplete;
    head_error error_ = head_error::none;
    size_t line_start_ = 0;  // where the line being read begins
    size_t scanned_ = 0;     // bytes looked at for its end
    size_t examined_ = 0;
    bool have_start_line_ = false;
    int version_minor_ = 1;
    int status_code_ = 0;
    span method_, target_, reason_;
    std::vector<field_span> fields_;
    message_head head_;
};

}  // namespace rc_http

#endif
