/*
 * SOAP replies read by platform/soap/: each file of tests/data/soap_reply
 * holds a reply body after a few lines that say what it must read as (the
 * HTTP status, the out-arguments asked for, the outcome, and each value
 * found in order; `\xHH` in a value stands for that byte).
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "soap_reply.h"

namespace {

struct Case {
    std::string file;
    int status = 0;
    std::vector<std::string> out_names;
    int code = 0;
    std::vector<rcsoap::ReplyValue> values;
    std::string body;
};

std::string unescape_bytes(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "\\x") == 0 && i + 3 < text.size()) {
            out += char(std::stoi(text.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

Case load(const std::string &file) {
    std::ifstream in(std::string(RC_TEST_DATA_DIR) + "/soap_reply/" + file, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    Case c;
    c.file = file;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        if (line == "body:") break;
        if (line.rfind("status: ", 0) == 0) c.status = std::stoi(line.substr(8));
        if (line.rfind("code: ", 0) == 0) c.code = std::stoi(line.substr(6));
        if (line.rfind("out:", 0) == 0) {
            std::istringstream names(line.substr(4));
            for (std::string n; names >> n;) c.out_names.push_back(n);
        }
        if (line.rfind("value: ", 0) == 0) {
            const std::string v = line.substr(7);
            const size_t eq = v.find('=');
            c.values.push_back({v.substr(0, eq), unescape_bytes(v.substr(eq + 1))});
        }
    }
    c.body = text.substr(at);
    return c;
}

// Every file of the folder.
const char *const kFiles[] = {
    "cut_short.xml",
    "doctype_entity.xml",
    "empty_body.xml",
    "fault.xml",
    "fault_out_of_range.xml",
    "get_volume.xml",
    "header_and_escapes.xml",
    "invalid_utf8.xml",
    "no_envelope.xml",
    "other_status.xml",
    "plain_names_and_debris.xml",
    "text_before_body.xml",
};

TEST(SoapReply, EveryRecordedReplyReadsAsItSays) {
    for (const std::string name : kFiles) {
        SCOPED_TRACE(name);
        const Case c = load(name);
        ASSERT_NE(c.status, 0) << "no status line";
        std::vector<rcsoap::ReplyValue> got;
        EXPECT_EQ(rcsoap::read_reply(c.status, c.body, c.out_names, &got), c.code);
        ASSERT_EQ(got.size(), c.values.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].name, c.values[i].name);
            EXPECT_EQ(got[i].text, c.values[i].text);
        }
    }
}

// A reply may be as large as the HTTP client lets a body be, and the text
// of one value as large as the reply; past that nothing is read.
TEST(SoapReply, LargeValuesUpToTheBound) {
    const std::string open =
        "<s:Envelope xmlns:s=\"urn:s\"><s:Body><u:R><CurrentTransportState>PLAYING";
    const std::string close = "</CurrentTransportState></u:R></s:Body></s:Envelope>";
    const size_t room = rcsoap::soap_limits().bytes - open.size() - close.size();
    std::vector<rcsoap::ReplyValue> got;
    EXPECT_EQ(rcsoap::read_reply(200, open + std::string(room, 'X') + close,
                                 {"CurrentTransportState"}, &got),
              0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text.size(), 7 + room);
    got.clear();
    EXPECT_EQ(rcsoap::read_reply(200, open + std::string(room + 1, 'X') + close,
                                 {"CurrentTransportState"}, &got),
              rcsoap::kUnreadable);
    EXPECT_TRUE(got.empty());
}

}  // namespace
