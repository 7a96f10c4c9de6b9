/*
 * Which res of an item a renderer should be sent: the one its sink
 * protocol list (ConnectionManager's SinkProtocolInfo) accepts best, as a
 * DLNA controller matches them: the same transport protocol, a network
 * that is "*" or the same, the same MIME type (parameters aside, letter
 * case ignored) and, where both name one, the same DLNA.ORG_PN profile.
 * A match on the profile beats a match on the type alone, which beats a
 * list entry of "*" or a whole kind ("audio" and any
 * subtype); among equals the server's order holds
 * (servers list the original first). When nothing matches, the first res
 * served over HTTP is the fallback, said as such so that a controller
 * can tell the user why it tried it.
 */
#ifndef RENDERCLI_CONTENT_RES_CHOICE_H
#define RENDERCLI_CONTENT_RES_CHOICE_H

#include <cstddef>
#include <string_view>
#include <vector>

#include "rendercli_content/didl_objects.h"

namespace content {

// The four fields of a protocolInfo text "protocol:network:format:info".
struct protocol_info_fields {
    std::string_view protocol;
    std::string_view network;
    std::string_view content_format;
    std::string_view additional;
};
bool split_protocol_info(std::string_view text, protocol_info_fields *out);

// The value of DLNA.ORG_PN in a protocolInfo's fourth field, or empty.
std::string_view dlna_profile(std::string_view additional);

// Best first.
enum class res_match { dlna_profile, mime_type, wildcard, fallback, none };

struct res_choice {
    size_t index = static_cast<size_t>(-1);  // into the res list; -1 for none
    res_match how = res_match::none;
};

// Sink lists of real renderers hold a few hundred entries; a longer one is
// read no further than this many.
constexpr size_t kMaxSinkEntries = 1024;

res_choice choose_res(const std::vector<didl_res> &res, std::string_view sink_list);

// A few words for the user: "its DLNA profile is accepted", ...
const char *res_match_text(res_match how);

}  // namespace content

#endif
