/*
 * Asking a URL for its type before a renderer is sent to it: one HEAD
 * request, bounded in time, whose status and Content-Type tell whether the
 * URL serves media at all and of which type, where its name may say
 * nothing or mislead.
 */
#ifndef RENDERCTL_URL_PROBE_H
#define RENDERCTL_URL_PROBE_H

#include <string>

namespace renderctl {

// How long the HEAD request may take, connection included.
inline constexpr unsigned kUrlProbeSeconds = 3;

struct UrlProbe {
    bool answered = false;
    unsigned status = 0;  // HTTP status when answered
    std::string mime;     // Content-Type without parameters, lower case; may be empty
    std::string error;    // why it did not answer
};

// Probes an http or https URL; other schemes are not probed (answered false,
// error empty).
UrlProbe probe_url(const std::string &url);

// The media class (0 audio, 1 image, 2 video) of a MIME type, or -1 when it
// is not a media type.
int media_class_of_mime(const std::string &mime);

}  // namespace renderctl

#endif
