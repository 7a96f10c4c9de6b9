/*
 * libsoup's header parser as the oracle of the HTTP head targets: what our
 * parser accepts, libsoup accepts too, with the same fields. (Not the
 * other way round: we refuse what libsoup lets through, such as obs-fold,
 * a bare CR, a status of other than three digits or a control character
 * in a value.) Each field name's values, joined with ", " in order, are
 * what libsoup gives for that name, once made valid UTF-8 as libsoup makes
 * a value (U+FFFD for each bad sequence).
 */
#ifndef RCFUZZ_FUZZ_HEAD_ORACLE_H
#define RCFUZZ_FUZZ_HEAD_ORACLE_H

#include <libsoup/soup.h>

#include <string>

#include "fuzz_support.h"
#include "http_head.h"

namespace rcfuzz {

inline void check_fields_as_soup(const rc_http::message_head &head, SoupMessageHeaders *soup) {
    for (const auto &f : head.fields) {
        std::string joined;
        bool first = true;
        for (const auto &g : head.fields) {
            if (!rc_http::iequals(g.name, f.name)) continue;
            if (!first) joined += ", ";
            joined.append(g.value.data(), g.value.size());
            first = false;
        }
        // libsoup replaces what is not UTF-8 in a value with U+FFFD; we
        // keep the bytes as they came.
        if (!g_utf8_validate(joined.data(), gssize(joined.size()), nullptr)) {
            gchar *valid = g_utf8_make_valid(joined.data(), gssize(joined.size()));
            joined = valid;
            g_free(valid);
        }
        const std::string name(f.name);
        const char *theirs = soup_message_headers_get_list(soup, name.c_str());
        if (!theirs || joined != theirs)
            std::fprintf(stderr, "field %s: ours \"%s\", libsoup's \"%s\"\n", name.c_str(),
                         joined.c_str(), theirs ? theirs : "(none)");
        FUZZ_CHECK(theirs && joined == theirs);
    }
}

}  // namespace rcfuzz

#endif
