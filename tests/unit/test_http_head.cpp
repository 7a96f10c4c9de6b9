/*
 * The head parser: request and status lines, fields, the rules both
 * directions share, and the bounds at their value and one past. Every text
 * is parsed whole and again a byte at a time, and must give the same.
 */
#include <gtest/gtest.h>

#include <string>

#include "http_head.h"

namespace {

using rc_http::head_bounds;
using rc_http::head_error;
using rc_http::head_kind;
using rc_http::head_parser;
using rc_http::parse_status;

// Parses `text` whole or byte by byte into a fresh parser; the buffer grows
// in a std::string, so its bytes move between calls.
struct outcome {
    parse_status status;
    head_error error;
    std::string summary;  // start line and fields as "a|b|c;name=value;..."
    size_t size;
};

outcome parse(head_kind kind, const std::string &text, bool split, head_bounds bounds = {}) {
    head_parser parser(kind, bounds);
    std::string buffer;
    parse_status s = parse_status::incomplete;
    if (split) {
        for (char c : text) {
            buffer += c;
            s = parser.parse(buffer);
            if (s != parse_status::incomplete) break;
        }
    } else {
        buffer = text;
        s = parser.parse(buffer);
    }
    outcome o{s, parser.error(), std::string(), 0};
    if (s == parse_status::done) {
        const auto &h = parser.head();
        if (kind == head_kind::request)
            o.summary = std::string(h.method) + "|" + std::string(h.target) + "|1." +
                        std::to_string(h.version_minor);
        else
            o.summary = "1." + std::to_string(h.version_minor) + "|" + std::to_string(h.status) +
                        "|" + std::string(h.reason);
        for (const auto &f : h.fields)
            o.summary += ";" + std::string(f.name) + "=" + std::string(f.value);
        o.size = h.size;
    }
    return o;
}

struct good_case {
    const char *label;
    head_kind kind;
    const char *text;
    const char *summary;
    size_t size;  // of the head; the text may go on with a body
};

const good_case kGood[] = {
    {"SOAP reply", head_kind::response,
     "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nContent-Length: 5\r\n\r\nhello",
     "1.1|200|OK;Content-Type=text/xml; charset=\"utf-8\";Content-Length=5", 79},
    {"OWS trimmed, empty value", head_kind::response,
     "HTTP/1.0 500 Internal Server Error\r\nA: \t x y \t\r\nB:\r\nC:z\r\n\r\n",
     "1.0|500|Internal Server Error;A=x y;B=;C=z", 0},
    {"no reason phrase", head_kind::response, "HTTP/1.1 204\r\n\r\n", "1.1|204|", 0},
    {"empty reason phrase", head_kind::response, "HTTP/1.1 404 \r\n\r\n", "1.1|404|", 0},
    {"bare LF line ends", head_kind::response, "HTTP/1.1 200 OK\nSID: uuid:1\n\n",
     "1.1|200|OK;SID=uuid:1", 0},
    {"obs-text in a value", head_kind::response, "HTTP/1.1 200 OK\r\nServer: caf\xc3\xa9\r\n\r\n",
     "1.1|200|OK;Server=caf\xc3\xa9", 0},
    {"NOTIFY", head_kind::request,
     "NOTIFY /event/1 HTTP/1.1\r\nNT: upnp:event\r\nSID: uuid:abc\r\n\r\n",
     "NOTIFY|/event/1|1.1;NT=upnp:event;SID=uuid:abc", 0},
    {"escapes kept in the target", head_kind::request, "GET /a%20b?q=%0D%0A HTTP/1.0\r\n\r\n",
     "GET|/a%20b?q=%0D%0A|1.0", 0},
    {"empty lines before a request", head_kind::request, "\r\n\nGET / HTTP/1.1\r\nHost: h\r\n\r\n",
     "GET|/|1.1;Host=h", 0},
};

TEST(HttpHead, ParsesWholeAndByteByByte) {
    for (const auto &c : kGood) {
        for (bool split : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (split ? ", byte by byte" : ", whole"));
            const outcome o = parse(c.kind, c.text, split);
            ASSERT_EQ(o.status, parse_status::done) << rc_http::head_error_name(o.error);
            EXPECT_EQ(o.summary, c.summary);
            if (c.size) {
                EXPECT_EQ(o.size, c.size);
            }
        }
    }
}

struct bad_case {
    const char *label;
    head_kind kind;
    const char *text;
    head_error error;
};

const bad_case kBad[] = {
    {"ten-digit status", head_kind::response, "HTTP/1.1 4294967496 OK\r\n\r\n",
     head_error::bad_status},
    {"four-digit status", head_kind::response, "HTTP/1.1 2000\r\n\r\n", head_error::bad_status},
    {"two-digit status", head_kind::response, "HTTP/1.1 20 OK\r\n\r\n", head_error::bad_status},
    {"status below 100", head_kind::response, "HTTP/1.1 099 OK\r\n\r\n", head_error::bad_status},
    {"signed status", head_kind::response, "HTTP/1.1 +20 OK\r\n\r\n", head_error::bad_status},
    {"HTTP/2.0", head_kind::response, "HTTP/2.0 200 OK\r\n\r\n", head_error::bad_version},
    {"no version", head_kind::response, "ICY 200 OK\r\n\r\n", head_error::bad_start_line},
    {"control in the reason", head_kind::response, "HTTP/1.1 200 O\x01K\r\n\r\n",
     head_error::bad_start_line},
    {"empty head", head_kind::response, "\r\n\r\n", head_error::bad_start_line},
    {"bare CR in a value", head_kind::response, "HTTP/1.1 200 OK\r\nA: x\ry\r\n\r\n",
     head_error::bare_cr},
    {"bare CR as line end", head_kind::response, "HTTP/1.1 200 OK\rA: x\r\n\r\n",
     head_error::bare_cr},
    {"obs-fold in a response", head_kind::response, "HTTP/1.1 200 OK\r\nA: x\r\n y\r\n\r\n",
     head_error::obs_fold},
    {"obs-fold in a request", head_kind::request, "NOTIFY / HTTP/1.1\r\nA: x\r\n\ty\r\n\r\n",
     head_error::obs_fold},
    {"space before the colon", head_kind::response, "HTTP/1.1 200 OK\r\nSID : x\r\n\r\n",
     head_error::bad_field_name},
    {"no colon", head_kind::response, "HTTP/1.1 200 OK\r\nSID x\r\n\r\n",
     head_error::bad_field_name},
    {"empty name", head_kind::request, "GET / HTTP/1.1\r\n: x\r\n\r\n", head_error::bad_field_name},
    {"control in a value", head_kind::request, "GET / HTTP/1.1\r\nA: x\x1by\r\n\r\n",
     head_error::bad_field_value},
    {"two spaces in the request line", head_kind::request, "GET  / HTTP/1.1\r\n\r\n",
     head_error::bad_start_line},
    {"method no token", head_kind::request, "GE(T / HTTP/1.1\r\n\r\n", head_error::bad_start_line},
    {"target with a control", head_kind::request, "GET /a\x7f HTTP/1.1\r\n\r\n",
     head_error::bad_target},
    {"target non-ASCII", head_kind::request, "GET /caf\xc3\xa9 HTTP/1.1\r\n\r\n",
     head_error::bad_target},
    {"request without version", head_kind::request, "GET /\r\n\r\n", head_error::bad_start_line},
    {"request HTTP/0.9 style", head_kind::request, "GET / HTTP/1.1x\r\n\r\n",
     head_error::bad_start_line},
};

TEST(HttpHead, RefusesWhatBreaksTheRules) {
    for (const auto &c : kBad) {
        for (bool split : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (split ? ", byte by byte" : ", whole"));
            const outcome o = parse(c.kind, c.text, split);
            EXPECT_EQ(o.status, parse_status::error);
            EXPECT_EQ(o.error, c.error) << rc_http::head_error_name(o.error);
        }
    }
}

// A NUL cannot sit in the table's C strings.
TEST(HttpHead, RefusesANulInAValue) {
    const std::string text("GET / HTTP/1.1\r\nA: x\0y\r\n\r\n", 27);
    head_parser parser(head_kind::request);
    EXPECT_EQ(parser.parse(text), parse_status::error);
    EXPECT_EQ(parser.error(), head_error::bad_field_value);
}

TEST(HttpHead, BoundsHoldAtTheirValueAndRefuseOnePast) {
    head_bounds b;
    b.head_bytes = 200;
    b.line_bytes = 40;
    const std::string start = "HTTP/1.1 200 OK\r\n";
    // Head: 17 + fields + 2 bytes, at exactly 200 and at 201.
    auto head_sized = [&](size_t size) {
        std::string t = start;
        size_t room = size - 2 - t.size();  // for field lines, CRLF included
        while (room) {
            const size_t line = room >= 44 ? 40 : room;  // never under 4 here
            t += "A:" + std::string(line - 4, 'v') + "\r\n";
            room -= line;
        }
        return t + "\r\n";
    };
    b.field_count = 100;
    for (bool split : {false, true}) {
        SCOPED_TRACE(split ? "byte by byte" : "whole");
        EXPECT_EQ(parse(head_kind::response, head_sized(200), split, b).status, parse_status::done);
        EXPECT_EQ(parse(head_kind::response, head_sized(201), split, b).error,
                  head_error::head_too_large);
        // A line of 40 bytes (CRLF not counted) and of 41.
        const std::string line40 = start + "A:" + std::string(38, 'v') + "\r\n\r\n";
        const std::string line41 = start + "A:" + std::string(39, 'v') + "\r\n\r\n";
        EXPECT_EQ(parse(head_kind::response, line40, split, b).status, parse_status::done);
        EXPECT_EQ(parse(head_kind::response, line41, split, b).error, head_error::line_too_long);
    }
    b.field_count = 5;
    std::string five = start;
    for (int i = 0; i < 5; ++i) five += "A: 1\r\n";
    EXPECT_EQ(parse(head_kind::response, five + "\r\n", false, b).status, parse_status::done);
    EXPECT_EQ(parse(head_kind::response, five + "A: 1\r\n\r\n", false, b).error,
              head_error::too_many_fields);
}

// A head that never ends is refused once it passes the bound, not read on:
// here a line that is too long is caught before its LF comes.
TEST(HttpHead, EndlessLineIsRefusedBeforeItsEnd) {
    head_bounds b;
    b.line_bytes = 40;
    head_parser parser(head_kind::response, b);
    std::string buffer = "HTTP/1.1 200 OK\r\nA: ";
    parse_status s = parser.parse(buffer);
    while (s == parse_status::incomplete && buffer.size() < 1000) {
        buffer += 'v';
        s = parser.parse(buffer);
    }
    EXPECT_EQ(s, parse_status::error);
    EXPECT_EQ(parser.error(), head_error::line_too_long);
    EXPECT_LT(buffer.size(), 17u + 43u);
}

// A head of 64 KiB that comes a byte at a time costs what it costs whole:
// each call looks only at what is new (a parser that searched for the end
// from byte 0 after every read would look at some two billion bytes).
TEST(HttpHead, WorkStaysLinearHoweverTheHeadIsSplit) {
    std::string text = "HTTP/1.1 200 OK\r\n";
    // Lines of a kilobyte: fewer fields than their bound.
    while (text.size() < rc_http::limits::head_bytes - 1100)
        text += "X-Pad: " + std::string(1000, 'p') + "\r\n";
    text += "\r\n";
    for (size_t piece : {text.size(), size_t(1), size_t(7)}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        head_parser parser(head_kind::response);
        std::string buffer;
        parse_status s = parse_status::incomplete;
        for (size_t at = 0; at < text.size() && s == parse_status::incomplete; at += piece) {
            buffer.append(text, at, piece);
            s = parser.parse(buffer);
        }
        ASSERT_EQ(s, parse_status::done) << rc_http::head_error_name(parser.error());
        EXPECT_LE(parser.bytes_examined(), 2 * text.size());
    }
}

// After a 1xx head, reset() reads the next head from where the last ended.
TEST(HttpHead, ResetReadsTheHeadAfterAnInterimOne) {
    const std::string text = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nA: 1\r\n\r\nbody";
    head_parser parser(head_kind::response);
    ASSERT_EQ(parser.parse(text), parse_status::done);
    EXPECT_EQ(parser.head().status, 100);
    const size_t next = parser.head().size;
    parser.reset();
    ASSERT_EQ(parser.parse(std::string_view(text).substr(next)), parse_status::done);
    EXPECT_EQ(parser.head().status, 200);
    ASSERT_NE(parser.head().find("a"), nullptr);
    EXPECT_EQ(parser.head().find("a")->value, "1");
    EXPECT_EQ(text.substr(next + parser.head().size), "body");
}

}  // namespace
