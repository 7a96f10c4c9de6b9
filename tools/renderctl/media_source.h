/*
 * What `play` was given: a URL to hand to the renderer as it stands, or a
 * local file (a path or a file:// URL) to serve.
 */
#ifndef RENDERCTL_MEDIA_SOURCE_H
#define RENDERCTL_MEDIA_SOURCE_H

#include <optional>
#include <string>

namespace renderctl {

struct MediaSource {
    bool local = false;
    std::string location;  // absolute path when local, else the URL
};

// nullopt with `error` set for a file that does not exist or is not a
// regular file, or an unreadable file:// URL.
std::optional<MediaSource> classify_source(const std::string &argument, std::string &error);

}  // namespace renderctl

#endif
