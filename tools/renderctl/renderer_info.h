/*
 * What renderctl knows about one renderer: what the found callback told it
 * (UDN, name, location, the adapter's extra description fields, the local
 * address the renderer reached us on) and, once the renderer's
 * SinkProtocolInfo has been evented, the MIME types it accepts per kind.
 */
#ifndef RENDERCTL_RENDERER_INFO_H
#define RENDERCTL_RENDERER_INFO_H

#include <string>
#include <string_view>
#include <vector>

namespace renderctl {

struct RendererInfo {
    std::string udn;
    std::string name;  // unescaped friendly name; may be empty
    std::string location;
    std::string manufacturer;
    std::string model;
    std::string local_address;  // our IPv4 address on the renderer's link
    std::string interface_name;
    bool have_sink = false;   // SinkProtocolInfo arrived
    std::string audio_types;  // comma-separated, as the library reports them
    std::string image_types;
    std::string video_types;
};

// Splits a comma-separated type list; empty items are dropped.
std::vector<std::string> split_type_list(std::string_view list);

// The accepted-type list of one media class (0 audio, 1 image, 2 video).
const std::string &sink_types_of_class(const RendererInfo &info, int media_class);

}  // namespace renderctl

#endif
