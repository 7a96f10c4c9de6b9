/*
 * Fuzz target: a SOAP action's reply. The input is the HTTP status as one
 * byte (even: 200, odd: 500; every eighth another status), the out-argument
 * names one a line, a NUL, then the reply body.
 *
 * A reply completes one way only: a success holds at most the names asked
 * for, each once and in their order, and nothing for a fault; a fault's
 * code is a UPnP one (1 to 999); another status is never read. Whatever a
 * success holds is what the tree finds under the response element.
 */
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "soap_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const int status = data[0] % 8 == 7 ? 404 : data[0] % 2 ? 500 : 200;
    const char *rest = reinterpret_cast<const char *>(data) + 1;
    const size_t left = size - 1;
    const void *nul = std::memchr(rest, 0, left);
    const size_t cut = nul ? size_t(static_cast<const char *>(nul) - rest) : left;
    std::vector<std::string> names;
    std::string names_text(rest, cut);
    for (size_t from = 0; from <= names_text.size();) {
        size_t to = names_text.find('\n', from);
        if (to == std::string::npos) to = names_text.size();
        if (to > from) names.push_back(names_text.substr(from, to - from));
        from = to + 1;
    }
    const std::string body = nul ? std::string(rest + cut + 1, left - cut - 1) : std::string();

    std::vector<rcsoap::ReplyValue> values;
    const int code = rcsoap::read_reply(status, body, names, &values);
    if (status == 404) FUZZ_CHECK(code == rcsoap::kUnreadable);
    if (code != 0) FUZZ_CHECK(values.empty());
    if (code > 0) FUZZ_CHECK(status == 500 && code < 1000);
    FUZZ_CHECK(code >= rcsoap::kUnreadable);
    if (code == 0) FUZZ_CHECK(status == 200);
    size_t at = 0;
    for (const auto &v : values) {
        while (at < names.size() && names[at] != v.name) ++at;
        FUZZ_CHECK(at < names.size());  // asked for, in order
        ++at;
    }
    if (code == 0 && !values.empty()) {
        // The same values the tree gives under Envelope/Body's first element.
        rcxml::Document doc = rcxml::read(body, rcsoap::soap_limits());
        if (doc.root()) {
            const rcxml::Node *response = rcxml::child(doc.root(), "Body");
            response = response ? response->first_child : nullptr;
            for (const auto &v : values)
                FUZZ_CHECK(rcxml::content(rcxml::child(response, v.name)) == v.text);
        }
    }
    return 0;
}
