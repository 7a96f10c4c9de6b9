/*
 * The JSON document of `list --json`.
 */
#ifndef RENDERCTL_RENDERER_JSON_H
#define RENDERCTL_RENDERER_JSON_H

#include <string>
#include <vector>

#include "renderer_info.h"

namespace renderctl {

// One line: {"renderers": [{"index": 1, "name": ..., "udn": ..., "location": ...,
//   "manufacturer": ..., "model": ..., "interface": ..., "local_address": ...,
//   "audio": [...], "image": [...], "video": [...]}, ...]}
// Absent description fields are null; the three type lists are null until
// the renderer's SinkProtocolInfo arrived. `renderers` in listing order.
std::string renderers_to_json(const std::vector<RendererInfo> &renderers);

}  // namespace renderctl

#endif
