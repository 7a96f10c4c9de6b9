/*
 * Helpers on the renderer record of renderctl.
 */
#include "renderer_info.h"

namespace renderctl {

// Cuts a comma-separated list into its non-empty items, and picks the list in a renderer record
// that belongs to a media class.
std::vector<std::string> split_type_list(std::string_view list) {
    std::vector<std::string> out;
    size_t start = 0;
    // With "a," start reaches list.size() after the comma; the empty last item is dropped and the
    // loop breaks.
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        std::string_view item = list.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (!item.empty()) out.emplace_back(item);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

const std::string &sink_types_of_class(const RendererInfo &info, int media_class) {
    switch (media_class) {
    case 1: return info.image_types;
    case 2: return info.video_types;
    default: return info.audio_types;
    }
}

}  // namespace renderctl
