/*
 * The page of object_page.h. Empty texts are given as NULL (the header's
 * promise for what is absent); numbers that are not plain decimals are
 * unknown (-1), whatever a server wrote in their place.
 */
#include "rendercli_servers/object_page.h"

#include <cstdint>

namespace servers {

namespace {

const char *or_null(const std::string &text) { return text.empty() ? nullptr : text.c_str(); }

rendercli_res res_record(const content::didl_res &r) {
    rendercli_res out{};
    out.uri = r.uri.c_str();
    out.protocol_info = or_null(r.protocol_info);
    out.size = parse_number(r.size, INT64_MAX / 10, -1);
    out.duration = or_null(r.duration);
    out.bitrate = parse_number(r.bitrate, INT64_MAX / 10, -1);
    out.sample_frequency = parse_number(r.sample_frequency, INT64_MAX / 10, -1);
    out.nr_audio_channels = static_cast<int>(parse_number(r.channels, 1024, -1));
    out.resolution = or_null(r.resolution);
    return out;
}

}  // namespace

content::didl_limits page_limits() {
    content::didl_limits limits;
    limits.max_objects = RENDERCLI_SERVER_PAGE_MAX;
    limits.max_res = RENDERCLI_SERVER_RES_MAX;
    limits.max_field_bytes = RENDERCLI_SERVER_TEXT_MAX;
    limits.max_depth = RENDERCLI_SERVER_DEPTH_MAX;
    return limits;
}

long long parse_number(std::string_view text, long long max, long long fallback) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (text.empty() || text.size() > 18) return fallback;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return fallback;
        value = value * 10 + (c - '0');
    }
    return value <= max ? value : fallback;
}

bool object_page::read(std::string_view document) {
    result_ = content::read_didl_objects(document, page_limits());
    if (!result_.is_didl) return false;
    const size_t count = result_.objects.size();
    documents_.resize(count);
    res_.resize(count);
    objects_.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const content::didl_object &o = result_.objects[i];
        documents_[i] = content::object_document(document, result_, o);
        for (const auto &r : o.res)
            if (!r.uri.empty()) res_[i].push_back(res_record(r));
        rendercli_object &out = objects_[i];
        out = {};
        out.id = o.id.c_str();
        out.parent_id = or_null(o.parent_id);
        out.ref_id = or_null(o.ref_id);
        out.is_container = o.container;
        out.restricted = o.restricted;
        out.child_count = o.child_count;
        out.title = or_null(o.title);
        out.creator = or_null(o.creator);
        out.artist = or_null(o.artist);
        out.album = or_null(o.album);
        out.genre = or_null(o.genre);
        out.track_number = static_cast<int>(parse_number(o.track_number, 1000000, -1));
        out.date = or_null(o.date);
        out.album_art_uri = or_null(o.album_art);
        out.upnp_class = or_null(o.upnp_class);
        out.res = res_[i].empty() ? nullptr : res_[i].data();
        out.res_count = res_[i].size();
        out.didl = or_null(documents_[i]);
    }
    // The root's name is a view into the document, which the caller keeps
    // only for this call.
    result_.root_name = {};
    return true;
}

bool object_page::cut() const {
    return result_.objects_cut || result_.too_deep || result_.res_cut || result_.fields_cut;
}

}  // namespace servers
