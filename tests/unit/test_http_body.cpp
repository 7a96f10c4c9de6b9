/*
 * Message framing in both directions, and the body reader over each
 * framing: whole, byte by byte, cut short, past its bound.
 */
#include <gtest/gtest.h>

#include <string>

#include "http_body.h"

namespace {

using rc_http::body_reader;
using rc_http::body_status;
using rc_http::framing;
using rc_http::framing_error;
using rc_http::framing_kind;
using rc_http::head_kind;
using rc_http::head_parser;
using rc_http::message_head;
using rc_http::parse_status;

// The head of `text`, kept alive with its buffer.
struct parsed {
    std::string text;
    head_parser parser;
    explicit parsed(head_kind kind, std::string t) : text(std::move(t)), parser(kind) {
        EXPECT_EQ(parser.parse(text), parse_status::done) << text;
    }
    const message_head &head() const { return parser.head(); }
};

struct framing_case {
    const char *label;
    const char *fields;  // after the start line
    const char *method;  // of the request answered
    int status;
    framing_kind kind;
    uint64_t length;
    bool close_after;
    framing_error error;
};

const framing_case kResponses[] = {
    {"length", "Content-Length: 12\r\n", "POST", 200, framing_kind::length, 12, false,
     framing_error::none},
    {"zero length", "Content-Length: 0\r\n", "POST", 200, framing_kind::none, 0, false,
     framing_error::none},
    {"equal lengths", "Content-Length: 12\r\nContent-Length: 12, 12\r\n", "POST", 200,
     framing_kind::length, 12, false, framing_error::none},
    {"different lengths", "Content-Length: 12\r\nContent-Length: 13\r\n", "POST", 200,
     framing_kind::none, 0, false, framing_error::bad_content_length},
    {"length past the bound", "Content-Length: 1001\r\n", "POST", 200, framing_kind::none, 0, false,
     framing_error::body_too_large},
    {"chunked", "Transfer-Encoding: chunked\r\n", "POST", 200, framing_kind::chunked, 0, false,
     framing_error::none},
    {"chunked over a length", "Content-Length: 5\r\nTransfer-Encoding: Chunked\r\n", "POST", 500,
     framing_kind::chunked, 0, true, framing_error::none},
    {"chunked over a bad length", "Content-Length: x\r\nTransfer-Encoding: chunked\r\n", "POST",
     200, framing_kind::chunked, 0, true, framing_error::none},
    {"identity is no coding", "Transfer-Encoding: identity\r\nContent-Length: 3\r\n", "POST", 200,
     framing_kind::length, 3, false, framing_error::none},
    {"gzip", "Transfer-Encoding: gzip\r\n", "POST", 200, framing_kind::none, 0, false,
     framing_error::unsupported_coding},
    {"gzip then chunked", "Transfer-Encoding: gzip, chunked\r\n", "POST", 200, framing_kind::none,
     0, false, framing_error::unsupported_coding},
    {"chunked twice", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", "POST", 200,
     framing_kind::none, 0, false, framing_error::unsupported_coding},
    {"neither: to the close", "", "GET", 200, framing_kind::until_close, 0, false,
     framing_error::none},
    {"answer to HEAD", "Content-Length: 100\r\n", "HEAD", 200, framing_kind::none, 0, false,
     framing_error::none},
    {"204", "Content-Length: 100\r\n", "POST", 204, framing_kind::none, 0, false,
     framing_error::none},
    {"304", "Transfer-Encoding: chunked\r\n", "GET", 304, framing_kind::none, 0, false,
     framing_error::none},
    {"100", "", "POST", 100, framing_kind::none, 0, false, framing_error::none},
};

TEST(HttpBody, ResponseFraming) {
    for (const auto &c : kResponses) {
        SCOPED_TRACE(c.label);
        const parsed p(head_kind::response,
                       "HTTP/1.1 " + std::to_string(c.status) + " X\r\n" + c.fields + "\r\n");
        const framing f = rc_http::response_framing(p.head(), c.method, 1000);
        EXPECT_EQ(f.error, c.error);
        if (c.error != framing_error::none) continue;
        EXPECT_EQ(f.kind, c.kind);
        EXPECT_EQ(f.length, c.length);
        EXPECT_EQ(f.close_after, c.close_after);
    }
}

TEST(HttpBody, RequestFraming) {
    struct row {
        const char *label;
        const char *fields;
        framing_kind kind;
        framing_error error;
        int reject_status;
    };
    const row rows[] = {
        {"no body", "", framing_kind::none, framing_error::none, 0},
        {"length", "Content-Length: 7\r\n", framing_kind::length, framing_error::none, 0},
        {"chunked", "Transfer-Encoding: chunked\r\n", framing_kind::chunked, framing_error::none,
         0},
        {"different lengths", "Content-Length: 7\r\nContent-Length: 8\r\n", framing_kind::none,
         framing_error::bad_content_length, 400},
        {"length past the bound", "Content-Length: 1001\r\n", framing_kind::none,
         framing_error::body_too_large, 413},
        {"chunked not last", "Transfer-Encoding: chunked, gzip\r\n", framing_kind::none,
         framing_error::chunked_not_last, 400},
        {"unknown coding", "Transfer-Encoding: gzip, chunked\r\n", framing_kind::none,
         framing_error::unsupported_coding, 501},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.label);
        const parsed p(head_kind::request,
                       std::string("NOTIFY / HTTP/1.1\r\n") + r.fields + "\r\n");
        const framing f = rc_http::request_framing(p.head(), 1000);
        EXPECT_EQ(f.error, r.error);
        EXPECT_EQ(f.reject_status, r.reject_status);
        if (r.error == framing_error::none) {
            EXPECT_EQ(f.kind, r.kind);
        }
    }
}

struct read_result {
    body_status status;
    std::string body;
    size_t used;
};

read_result read_body(const framing &f, const std::string &bytes, bool split, bool close,
                      uint64_t max = 1000) {
    body_reader reader(f, max);
    read_result r{reader.status(), std::string(), 0};
    const size_t step = split ? 1 : bytes.size();
    for (size_t at = 0; at < bytes.size() && r.status == body_status::incomplete; at += step) {
        size_t used = 0;
        r.status = reader.feed(std::string_view(bytes).substr(at, step), &r.body, &used);
        r.used += used;
    }
    if (close) r.status = reader.closed();
    return r;
}

framing of(framing_kind kind, uint64_t length = 0) {
    framing f;
    f.kind = kind;
    f.length = length;
    return f;
}

TEST(HttpBody, ReaderTakesEachFraming) {
    for (bool split : {false, true}) {
        SCOPED_TRACE(split ? "byte by byte" : "whole");
        read_result r = read_body(of(framing_kind::length, 5), "hello, and more", split, false);
        EXPECT_EQ(r.status, body_status::done);
        EXPECT_EQ(r.body, "hello");
        EXPECT_EQ(r.used, 5u);
        r = read_body(of(framing_kind::chunked), "2\r\nhe\r\n3\r\nllo\r\n0\r\n\r\nrest", split,
                      false);
        EXPECT_EQ(r.status, body_status::done);
        EXPECT_EQ(r.body, "hello");
        r = read_body(of(framing_kind::until_close), "hello", split, true);
        EXPECT_EQ(r.status, body_status::done);
        EXPECT_EQ(r.body, "hello");
        // Cut short by the close.
        EXPECT_EQ(read_body(of(framing_kind::length, 6), "hello", split, true).status,
                  body_status::error);
        EXPECT_EQ(read_body(of(framing_kind::chunked), "5\r\nhello\r\n", split, true).status,
                  body_status::error);
        // Past the bound: to the close, and chunked.
        EXPECT_EQ(
            read_body(of(framing_kind::until_close), std::string(11, 'x'), split, false, 10).status,
            body_status::too_large);
        EXPECT_EQ(
            read_body(of(framing_kind::until_close), std::string(10, 'x'), split, true, 10).status,
            body_status::done);
        EXPECT_EQ(read_body(of(framing_kind::chunked), "b\r\n", split, false, 10).status,
                  body_status::too_large);
    }
    EXPECT_EQ(read_body(of(framing_kind::none), "", false, false).status, body_status::done);
}

}  // namespace
