/*
 * Protocol-info decoder: collects, from a renderer's SinkProtocolInfo list
 * ("http-get:*:audio/mpeg:DLNA.ORG_PN=MP3,http-get:*:image/jpeg:*,..."),
 * the distinct MIME types of one media kind, in the order they first
 * appear, compared without regard to letter case.
 *
 * The scan looks for a colon followed by the kind and takes everything up
 * to the next colon as the type. It does not split the list at commas, so
 * a text without that next colon ends the scan, and the type it would have
 * begun is not taken.
 */
#define RC_MODULE "rendercli"
#include "rendercli_private.h"

#include <string_view>

namespace {

// "audio", "image" and "video" fit with room to spare.
constexpr size_t kMaxKindLength = 9;

}  // namespace

stringlist *rendercli_protocolinfo_types(const char *text, const char *kind) {
    if (kind == nullptr) return nullptr;
    const std::string_view kind_text(kind);
    if (kind_text.size() > kMaxKindLength || text == nullptr) return nullptr;

    // At most ten characters: a fixed buffer, no allocation.
    char pattern_buffer[kMaxKindLength + 2] = {':'};
    kind_text.copy(pattern_buffer + 1, kind_text.size());
    const std::string_view pattern(pattern_buffer, kind_text.size() + 1);

    const std::string_view list_text(text);
    stringlist *types = nullptr;
    size_t position = 0;
    for (;;) {
        const size_t hit = list_text.find(pattern, position);
        if (hit == std::string_view::npos) break;
        const size_t begin = hit + 1;  // the type begins with the kind itself
        const size_t end = list_text.find(':', begin);
        if (end == std::string_view::npos) break;

        const char *entry = list_text.data() + begin;
        const size_t length = end - begin;
        if (types == nullptr || stringlist_casenin(types, entry, length) == 0)
            stringlist_append_nstring(&types, entry,
                                      length);  // a failed append only drops this type
        position = end + 1;
    }
    return types;
}
