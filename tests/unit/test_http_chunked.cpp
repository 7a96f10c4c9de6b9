/*
 * The chunk decoder: bodies in every split, extensions and trailers read
 * and dropped, the errors, and the bounds at their value and one past (an
 * endless trailer ends at its bound).
 */
#include <gtest/gtest.h>

#include <string>

#include "http_chunked.h"

namespace {

using rc_http::chunk_bounds;
using rc_http::chunk_decoder;
using rc_http::chunk_error;
using rc_http::chunk_status;

struct outcome {
    chunk_status status;
    chunk_error error;
    std::string body;
    size_t used;  // bytes taken in all
};

// Feeds `text` in pieces of `piece` bytes (0: whole).
outcome decode(const std::string &text, size_t piece, chunk_bounds bounds = {}) {
    chunk_decoder d(bounds);
    outcome o{chunk_status::incomplete, chunk_error::none, std::string(), 0};
    size_t at = 0;
    while (at < text.size() && o.status == chunk_status::incomplete) {
        const size_t n = piece ? std::min(piece, text.size() - at) : text.size() - at;
        size_t used = 0;
        o.status = d.feed(std::string_view(text).substr(at, n), &o.body, &used);
        EXPECT_LE(used, n);
        o.used += used;
        at += n;
    }
    o.error = d.error();
    return o;
}

struct good_case {
    const char *label;
    const char *text;
    const char *body;
    size_t used;  // 0: all of the text
};

const good_case kGood[] = {
    {"two chunks", "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "hello world", 0},
    {"hex upper and lower, leading zeros", "0A\r\n0123456789\r\n00b\r\nabcdefghijk\r\n000\r\n\r\n",
     "0123456789abcdefghijk", 0},
    {"extensions dropped", "3;name=value;x\r\nabc\r\n0;last\r\n\r\n", "abc", 0},
    {"BWS after the size", "3 \t;x\r\nabc\r\n0 \r\n\r\n", "abc", 0},
    {"trailer fields dropped", "3\r\nabc\r\n0\r\nX-Sum: 1\r\nY: 2\r\n\r\n", "abc", 0},
    {"bare LF line ends", "3\nabc\n0\n\n", "abc", 0},
    {"stops at its end", "3\r\nabc\r\n0\r\n\r\nHTTP/1.1 200 OK", "abc", 13},
    {"empty body", "0\r\n\r\n", "", 0},
};

TEST(HttpChunked, DecodesInEverySplit) {
    for (const auto &c : kGood) {
        const std::string text = c.text;
        for (size_t piece : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(7)}) {
            SCOPED_TRACE(std::string(c.label) + ", pieces of " + std::to_string(piece));
            const outcome o = decode(text, piece);
            ASSERT_EQ(o.status, chunk_status::done) << rc_http::chunk_error_name(o.error);
            EXPECT_EQ(o.body, c.body);
            EXPECT_EQ(o.used, c.used ? c.used : text.size());
        }
    }
}

struct bad_case {
    const char *label;
    const char *text;
    chunk_error error;
};

const bad_case kBad[] = {
    {"no size", "\r\nabc\r\n0\r\n\r\n", chunk_error::bad_size},
    {"not hex", "g\r\n", chunk_error::bad_size},
    {"signed", "+3\r\nabc\r\n", chunk_error::bad_size},
    {"space inside the size", "1 2\r\n", chunk_error::bad_size},
    {"leading space", " 3\r\nabc\r\n", chunk_error::bad_size},
    {"extension without size", ";x\r\n", chunk_error::bad_size},
    {"control in an extension", "3;\x01\r\n", chunk_error::bad_size},
    {"data longer than its size", "3\r\nabcd\r\n0\r\n\r\n", chunk_error::bad_line_end},
    {"bare CR after the size", "3\rabc", chunk_error::bad_line_end},
    {"bare CR after the data", "3\r\nabc\rx", chunk_error::bad_line_end},
    {"control in a trailer", "0\r\nA: \x02\r\n\r\n", chunk_error::bad_trailer},
};

TEST(HttpChunked, RefusesMalformedBodies) {
    for (const auto &c : kBad) {
        for (size_t piece : {size_t(0), size_t(1)}) {
            SCOPED_TRACE(std::string(c.label) + (piece ? ", byte by byte" : ", whole"));
            const outcome o = decode(c.text, piece);
            EXPECT_EQ(o.status, chunk_status::error);
            EXPECT_EQ(o.error, c.error) << rc_http::chunk_error_name(o.error);
        }
    }
}

TEST(HttpChunked, BoundsHoldAtTheirValueAndRefuseOnePast) {
    chunk_bounds b;
    b.line_bytes = 20;
    b.extension_bytes = 10;
    b.trailer_bytes = 30;
    b.trailer_lines = 3;
    b.body_bytes = 8;
    struct row {
        const char *label;
        std::string text;
        chunk_status status;
        chunk_error error;
    };
    const row rows[] = {
        {"extension at 10", "3;" + std::string(9, 'e') + "\r\nabc\r\n0\r\n\r\n", chunk_status::done,
         chunk_error::none},
        {"extension at 11", "3;" + std::string(10, 'e') + "\r\nabc\r\n0\r\n\r\n",
         chunk_status::error, chunk_error::extension_too_long},
        {"line of zeros at 20", std::string(19, '0') + "3\r\nabc\r\n0\r\n\r\n", chunk_status::done,
         chunk_error::none},
        {"line of zeros at 21", std::string(20, '0') + "3\r\nabc\r\n0\r\n\r\n", chunk_status::error,
         chunk_error::line_too_long},
        {"body at 8", "8\r\n12345678\r\n0\r\n\r\n", chunk_status::done, chunk_error::none},
        {"body at 9 in one chunk", "9\r\n", chunk_status::too_large, chunk_error::body_too_large},
        {"body at 9 in two", "5\r\n12345\r\n4\r\n", chunk_status::too_large,
         chunk_error::body_too_large},
        {"huge size", "ffffffffffffffffffff\r\n", chunk_status::too_large,
         chunk_error::body_too_large},
        {"3 trailer lines", "0\r\nA:1\r\nB:2\r\nC:3\r\n\r\n", chunk_status::done,
         chunk_error::none},
        {"4 trailer lines", "0\r\nA:1\r\nB:2\r\nC:3\r\nD:4\r\n\r\n", chunk_status::error,
         chunk_error::trailer_too_large},
        {"trailer of 30 bytes", "0\r\nA:" + std::string(24, 'v') + "\r\n\r\n", chunk_status::done,
         chunk_error::none},
        {"trailer of 31 bytes", "0\r\nA:" + std::string(25, 'v') + "\r\n\r\n", chunk_status::error,
         chunk_error::trailer_too_large},
    };
    for (const auto &r : rows) {
        for (size_t piece : {size_t(0), size_t(1)}) {
            SCOPED_TRACE(std::string(r.label) + (piece ? ", byte by byte" : ", whole"));
            const outcome o = decode(r.text, piece, b);
            EXPECT_EQ(o.status, r.status);
            EXPECT_EQ(o.error, r.error) << rc_http::chunk_error_name(o.error);
        }
    }
}

// "0\r\n" repeated after the last chunk never ends the body: the decoder
// stops at the trailer's bound with the default bounds, having taken no
// more than the bound of bytes past the last chunk.
TEST(HttpChunked, EndlessTrailerEndsAtItsBound) {
    chunk_decoder d;
    std::string body;
    size_t used = 0;
    ASSERT_EQ(d.feed("5\r\nhello\r\n0\r\n", &body, &used), chunk_status::incomplete);
    size_t fed = 0;
    chunk_status s = chunk_status::incomplete;
    const std::string lines = [] {
        std::string t;
        for (int i = 0; i < 256; ++i) t += "0\r\n";
        return t;
    }();
    while (s == chunk_status::incomplete && fed < 1024 * 1024) {
        s = d.feed(lines, &body, &used);
        fed += lines.size();
    }
    EXPECT_EQ(s, chunk_status::error);
    EXPECT_EQ(d.error(), chunk_error::trailer_too_large);
    EXPECT_LE(fed, rc_http::limits::trailer_bytes + lines.size());
    EXPECT_EQ(body, "hello");
}

}  // namespace
