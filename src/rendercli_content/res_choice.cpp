/*
 * The res choice of res_choice.h: every res against every entry of the
 * sink list, keeping the best match; the list is split once, up front,
 * and bounded.
 */
#include "rendercli_content/res_choice.h"

#include "rendercli_content/ascii_text.h"

namespace content {

namespace {

// "audio/L16;rate=44100" -> "audio/L16".
std::string_view base_type(std::string_view format) {
    return trim_blanks(format.substr(0, format.find(';')));
}

// How well one res fits one sink entry; res_match::none for not at all.
res_match fit(const protocol_info_fields &res, const protocol_info_fields &sink) {
    if (!same_without_case(res.protocol, sink.protocol)) return res_match::none;
    if (sink.network != "*" && res.network != "*" && res.network != sink.network)
        return res_match::none;
    const std::string_view sink_type = base_type(sink.content_format);
    const std::string_view res_type = base_type(res.content_format);
    if (sink_type == "*") return res_match::wildcard;
    if (sink_type.size() >= 2 && sink_type.substr(sink_type.size() - 2) == "/*") {
        const std::string_view major = sink_type.substr(0, sink_type.size() - 1);  // "audio/"
        return res_type.size() > major.size() &&
                       same_without_case(res_type.substr(0, major.size()), major)
                   ? res_match::wildcard
                   : res_match::none;
    }
    if (!same_without_case(sink_type, res_type)) return res_match::none;
    const std::string_view sink_profile = dlna_profile(sink.additional);
    const std::string_view res_profile = dlna_profile(res.additional);
    if (!sink_profile.empty() && !res_profile.empty())
        return same_without_case(sink_profile, res_profile) ? res_match::dlna_profile
                                                            : res_match::none;
    return res_match::mime_type;
}

bool served_over_http(const didl_res &res) {
    if (res.uri.empty()) return false;
    // No protocolInfo at all: the URI says it.
    if (res.protocol_info.empty())
        return same_without_case(std::string_view(res.uri).substr(0, 7), "http://");
    protocol_info_fields fields;
    return split_protocol_info(res.protocol_info, &fields) &&
           same_without_case(fields.protocol, "http-get");
}

}  // namespace

bool split_protocol_info(std::string_view text, protocol_info_fields *out) {
    text = trim_blanks(text);
    std::string_view parts[4];
    for (int i = 0; i < 3; ++i) {
        const size_t colon = text.find(':');
        if (colon == std::string_view::npos) return false;
        parts[i] = trim_blanks(text.substr(0, colon));
        text.remove_prefix(colon + 1);
    }
    parts[3] = trim_blanks(text);  // the fourth field may hold colons of its own
    *out = {parts[0], parts[1], parts[2], parts[3]};
    return !out->protocol.empty() && !out->content_format.empty();
}

std::string_view dlna_profile(std::string_view additional) {
    while (!additional.empty()) {
        const size_t semi = additional.find(';');
        const std::string_view param = trim_blanks(additional.substr(0, semi));
        if (param.size() > 12 && same_without_case(param.substr(0, 12), "DLNA.ORG_PN="))
            return param.substr(12);
        if (semi == std::string_view::npos) break;
        additional.remove_prefix(semi + 1);
    }
    return {};
}

res_choice choose_res(const std::vector<didl_res> &res, std::string_view sink_list) {
    std::vector<protocol_info_fields> sinks;
    while (!sink_list.empty() && sinks.size() < kMaxSinkEntries) {
        const size_t comma = sink_list.find(',');
        protocol_info_fields fields;
        if (split_protocol_info(sink_list.substr(0, comma), &fields)) sinks.push_back(fields);
        if (comma == std::string_view::npos) break;
        sink_list.remove_prefix(comma + 1);
    }

    res_choice best;
    for (size_t i = 0; i < res.size(); ++i) {
        protocol_info_fields fields;
        if (res[i].uri.empty() || !split_protocol_info(res[i].protocol_info, &fields)) continue;
        for (const auto &sink : sinks) {
            const res_match how = fit(fields, sink);
            if (how < best.how) best = {i, how};
        }
        if (best.how == res_match::dlna_profile) break;  // nothing beats it, and earlier wins
    }
    if (best.how != res_match::none) return best;
    for (size_t i = 0; i < res.size(); ++i)
        if (served_over_http(res[i])) return {i, res_match::fallback};
    return {};
}

const char *res_match_text(res_match how) {
    switch (how) {
    case res_match::dlna_profile: return "the renderer accepts its DLNA profile";
    case res_match::mime_type: return "the renderer accepts its type";
    case res_match::wildcard: return "the renderer accepts any type of its kind";
    case res_match::fallback:
        return "the renderer lists none of its types; tried as the first served over HTTP";
    case res_match::none: break;
    }
    return "no res is served over HTTP";
}

}  // namespace content
