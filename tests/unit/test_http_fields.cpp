/*
 * The field helpers: token lists, strict numbers and Content-Length (one
 * value, a list of equal ones, never two that differ), names compared
 * without case.
 */
#include <gtest/gtest.h>

#include <string>

#include "http_fields.h"

namespace {

using rc_http::length_status;

TEST(HttpFields, ContentLengthIsOneValueOfDigits) {
    struct row {
        const char *value;
        length_status status;
        uint64_t length;
    };
    const row rows[] = {
        {"0", length_status::ok, 0},
        {"12", length_status::ok, 12},
        {"5, 5", length_status::ok, 5},
        {"5,5 ,\t5", length_status::ok, 5},
        {"005, 5", length_status::ok, 5},
        {"100", length_status::ok, 100},  // at the bound
        {"101", length_status::too_large, 0},
        {"99999999999999999999999", length_status::too_large, 0},
        {"5, 6", length_status::bad, 0},
        {"5,", length_status::bad, 0},
        {",5", length_status::bad, 0},
        {"", length_status::bad, 0},
        {"+5", length_status::bad, 0},
        {"-1", length_status::bad, 0},
        {"0x10", length_status::bad, 0},
        {"1 2", length_status::bad, 0},
        {"5, 99999999999999999999999", length_status::bad, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.value);
        uint64_t length = 7777;
        EXPECT_EQ(rc_http::parse_content_length(r.value, 100, &length), r.status);
        if (r.status == length_status::ok) {
            EXPECT_EQ(length, r.length);
        }
    }
}

// Two Content-Length fields of a head: the same value is that value, two
// different ones are refused (last-wins would let a reply pick its length).
TEST(HttpFields, ContentLengthFieldsMustAgree) {
    using rc_http::field;
    const field same[] = {{"Content-Length", "5"}, {"SID", "x"}, {"content-length", "5"}};
    const field differ[] = {{"Content-Length", "5"}, {"CONTENT-LENGTH", "50"}};
    const field none[] = {{"SID", "x"}};
    bool present = false;
    uint64_t length = 0;
    EXPECT_EQ(rc_http::content_length(same, 3, 100, &present, &length), length_status::ok);
    EXPECT_TRUE(present);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(rc_http::content_length(differ, 2, 100, &present, &length), length_status::bad);
    EXPECT_EQ(rc_http::content_length(none, 1, 100, &present, &length), length_status::ok);
    EXPECT_FALSE(present);
}

TEST(HttpFields, NumbersAreDigitsWithinTheirBound) {
    struct row {
        const char *text;
        unsigned base;
        uint64_t max;
        bool ok;
        uint64_t value;
    };
    const row rows[] = {
        {"ff", 16, 255, true, 255},
        {"100", 16, 255, false, 0},
        {"FfFf", 16, 65535, true, 65535},
        {"18446744073709551615", 10, UINT64_MAX, true, UINT64_MAX},
        {"18446744073709551616", 10, UINT64_MAX, false, 0},
        {"", 10, 10, false, 0},
        {"1a", 10, 100, false, 0},
        {" 1", 10, 100, false, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        uint64_t v = 0;
        EXPECT_EQ(rc_http::parse_number(r.text, r.base, r.max, &v), r.ok);
        if (r.ok) {
            EXPECT_EQ(v, r.value);
        }
    }
}

TEST(HttpFields, TokenListsAndNames) {
    EXPECT_TRUE(rc_http::token_list_contains("keep-alive, Close", "close"));
    EXPECT_TRUE(rc_http::token_list_contains(" ,gzip;q=1 ,\tchunked ", "chunked"));
    EXPECT_FALSE(rc_http::token_list_contains("closed", "close"));
    EXPECT_FALSE(rc_http::token_list_contains("", "close"));
    EXPECT_EQ(rc_http::token_list_last("gzip, chunked ; x=1 ,"), "chunked");
    EXPECT_EQ(rc_http::token_list_last(" , "), "");
    EXPECT_TRUE(rc_http::iequals("Content-LENGTH", "content-length"));
    EXPECT_FALSE(rc_http::iequals("Content-Length", "Content-Lengt"));
    EXPECT_EQ(rc_http::trim_ows(" \t a b \t"), "a b");
    EXPECT_TRUE(rc_http::is_token("X-Custom!#$%&'*+-.^_`|~09az"));
    EXPECT_FALSE(rc_http::is_token("a b"));
    EXPECT_FALSE(rc_http::is_token("a:b"));
    EXPECT_FALSE(rc_http::is_token(""));
}

}  // namespace
