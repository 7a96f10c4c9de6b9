/*
 * The one decoder of chunked bodies (RFC 9112 §7.1), incremental: its
 * state lives across calls, so it can be fed any split of the bytes, and
 * each byte is looked at once. Nothing is kept but the decoded data.
 *
 * Bounded: the chunk-size line (extensions included), the extensions on
 * their own, the trailer section in bytes and in lines, and the decoded
 * body. Extensions and trailer fields are read and dropped. Lines end in
 * CRLF or a bare LF, as heads do (http_head.h); a bare CR is an error.
 * Spaces or tabs may follow the size (BWS before ';' or the line end).
 */
#ifndef RC_HTTP_CHUNKED_H
#define RC_HTTP_CHUNKED_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http_limits.h"

namespace rc_http {

struct chunk_bounds {
    size_t line_bytes = limits::chunk_line_bytes;
    size_t extension_bytes = limits::chunk_extension_bytes;
    size_t trailer_bytes = limits::trailer_bytes;
    size_t trailer_lines = limits::trailer_lines;
    size_t body_bytes = limits::reply_body_bytes;
};

enum class chunk_status { incomplete, done, error, too_large };

enum class chunk_error {
    none,
    bad_size,       // no hex digits, or something else in their place
    line_too_long,  // the chunk-size line past line_bytes
    extension_too_long,
    bad_line_end,       // a bare CR, or no line end after a chunk's data
    trailer_too_large,  // past trailer_bytes or trailer_lines
    bad_trailer,        // a control character in a trailer line
    body_too_large,     // the decoded body would pass body_bytes
};

const char *chunk_error_name(chunk_error e);

class chunk_decoder {
public:
    explicit chunk_decoder(chunk_bounds bounds = chunk_bounds());

    // Decodes from `data`, appending the chunks' data to *out, and sets
    // *used to the bytes taken: all of them until the body ends, and then
    // the bytes up to its end (what follows is not the body's). After done,
    // error or too_large, further calls take nothing and return the same.
    chunk_status feed(std::string_view data, std::string *out, size_t *used);

    chunk_error error() const { return error_; }
    uint64_t decoded() const { return decoded_; }

private:
    enum class step {
        size,       // hex digits of the chunk size
        size_tail,  // BWS after them
        extension,  // after ';', up to the line end
        data,
        data_end,      // the CRLF after the data
        trailer_line,  // a trailer field line, or the empty line that ends the body
        done,
    };
    chunk_status fail(chunk_error e);
    // A line-ending byte (CR or LF) seen in a line step; true when the line ended.
    bool line_end(unsigned char c);

    chunk_bounds bounds_;
    chunk_status status_ = chunk_status::incomplete;
    chunk_error error_ = chunk_error::none;
    step step_ = step::size;
    bool cr_ = false;         // a CR was the last byte: an LF must come
    size_t digits_ = 0;       // of the current size
    uint64_t size_ = 0;       // of the current chunk
    uint64_t remaining_ = 0;  // of its data
    size_t line_ = 0;         // bytes of the current line
    size_t extension_ = 0;    // bytes of the current line's extensions
    size_t trailer_ = 0;      // bytes of the trailer section
    size_t trailer_lines_ = 0;
    uint64_t decoded_ = 0;
};

}  // namespace rc_http

#endif
