/*
 * The chunk decoder of http_chunked.h: a byte-at-a-time state machine for
 * the lines, and one copy for each run of chunk data.
 */
#include "http_chunked.h"

#include <algorithm>

#include "http_fields.h"

namespace rc_http {

namespace {

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

struct error_name {
    chunk_error error;
    const char *name;
};
constexpr error_name kErrorNames[] = {
    {chunk_error::none, "none"},
    {chunk_error::bad_size, "bad chunk size"},
    {chunk_error::line_too_long, "chunk-size line too long"},
    {chunk_error::extension_too_long, "chunk extensions too long"},
    {chunk_error::bad_line_end, "bad line end"},
    {chunk_error::trailer_too_large, "trailer too large"},
    {chunk_error::bad_trailer, "bad trailer line"},
    {chunk_error::body_too_large, "body too large"},
};

}  // namespace

const char *chunk_error_name(chunk_error e) {
    for (const auto &row : kErrorNames)
        if (row.error == e) return row.name;
    return "?";
}

chunk_decoder::chunk_decoder(chunk_bounds bounds) : bounds_(bounds) {}

chunk_status chunk_decoder::fail(chunk_error e) {
    error_ = e;
    status_ = e == chunk_error::body_too_large ? chunk_status::too_large : chunk_status::error;
    return status_;
}

bool chunk_decoder::line_end(unsigned char c) {
    if (c == '\r') {
        cr_ = true;
        return false;
    }
    cr_ = false;
    return true;  // LF
}

chunk_status chunk_decoder::feed(std::string_view data, std::string *out, size_t *used) {
    *used = 0;
    if (status_ != chunk_status::incomplete) return status_;
    size_t at = 0;
    while (at < data.size()) {
        if (step_ == step::data) {
            const size_t n = size_t(std::min<uint64_t>(remaining_, data.size() - at));
            out->append(data.data() + at, n);
            at += n;
            remaining_ -= n;
            decoded_ += n;
            if (remaining_ == 0) step_ = step::data_end;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(data[at++]);
        // After a CR only an LF may come, in every line.
        if (cr_ && c != '\n') return *used = at, fail(chunk_error::bad_line_end);
        const bool eol = c == '\r' || c == '\n';
        switch (step_) {
        case step::size:
        case step::size_tail:
        case step::extension:
            if (eol) {
                if (!line_end(c)) break;
                if (digits_ == 0) return *used = at, fail(chunk_error::bad_size);
                if (size_ == 0) {
                    step_ = step::trailer_line;
                } else {
                    remaining_ = size_;
                    step_ = step::data;
                }
                digits_ = 0;
                size_ = 0;
                line_ = 0;
                extension_ = 0;
                break;
            }
            if (++line_ > bounds_.line_bytes) return *used = at, fail(chunk_error::line_too_long);
            if (step_ == step::extension) {
                if (++extension_ > bounds_.extension_bytes)
                    return *used = at, fail(chunk_error::extension_too_long);
                if (!is_field_value_char(c)) return *used = at, fail(chunk_error::bad_size);
            } else if (c == ';') {
                if (digits_ == 0) return *used = at, fail(chunk_error::bad_size);
                step_ = step::extension;
                ++extension_;  // the ';' counts with what follows
            } else if (is_ows(c)) {
                if (digits_ == 0) return *used = at, fail(chunk_error::bad_size);
                step_ = step::size_tail;
            } else {
                const int d = hex_value(c);
                if (d < 0 || step_ == step::size_tail)
                    return *used = at, fail(chunk_error::bad_size);
                ++digits_;
                // Checked before it can overflow: the body bound is far below 2^60.
                size_ = size_ * 16 + uint64_t(d);
                if (size_ > bounds_.body_bytes - decoded_)
                    return *used = at, fail(chunk_error::body_too_large);
            }
            break;
        case step::data_end:
            if (!eol) return *used = at, fail(chunk_error::bad_line_end);
            if (line_end(c)) step_ = step::size;
            break;
        case step::trailer_line:
            if (++trailer_ > bounds_.trailer_bytes)
                return *used = at, fail(chunk_error::trailer_too_large);
            if (eol) {
                if (!line_end(c)) break;
                if (line_ == 0) {
                    step_ = step::done;
                    status_ = chunk_status::done;
                    *used = at;
                    return status_;
                }
                line_ = 0;
                if (++trailer_lines_ > bounds_.trailer_lines)
                    return *used = at, fail(chunk_error::trailer_too_large);
                break;
            }
            if (!is_field_value_char(c)) return *used = at, fail(chunk_error::bad_trailer);
            ++line_;
            break;
        case step::data:
        case step::done: break;
        }
    }
    *used = at;
    return status_;
}

}  // namespace rc_http
