/*
 * The HEAD probe on libsoup, synchronous: it runs before the control
 * session starts, so no callback of the library waits behind it.
 */
#include "url_probe.h"

#include <glib.h>
#include <libsoup/soup.h>

namespace renderctl {

// The comparison is case-sensitive and anchored at the start, so it relies on the lower-case type
// that probe_url() stores. "application/ogg" gives -1.
int media_class_of_mime(const std::string &mime) {
    if (mime.rfind("audio/", 0) == 0) return 0;
    if (mime.rfind("image/", 0) == 0) return 1;
    if (mime.rfind("video/", 0) == 0) return 2;
    return -1;
}

UrlProbe probe_url(const std::string &url) {
    UrlProbe probe;
    // The scheme is matched without regard to case. The early return leaves error empty, which
    // tells "not probed" from "failed".
    if (g_ascii_strncasecmp(url.c_str(), "http://", 7) != 0 &&
        g_ascii_strncasecmp(url.c_str(), "https://", 8) != 0)
        return probe;
    SoupMessage *msg = soup_message_new(SOUP_METHOD_HEAD, url.c_str());
    if (!msg) {
        probe.error = "not a valid URL";
        return probe;
    }
    SoupSession *session = soup_session_new();
    soup_session_set_timeout(session, kUrlProbeSeconds);
    soup_session_set_idle_timeout(session, kUrlProbeSeconds);
    GError *error = nullptr;
    // A response of any HTTP status yields a stream, so a 404 also counts as answered and the
    // caller has to look at status.
    GInputStream *body = soup_session_send(session, msg, nullptr, &error);
    if (body) {
        probe.answered = true;
        probe.status = soup_message_get_status(msg);
        // The string belongs to the message's headers, so it is copied before msg is released
        // below.
        const char *type =
            soup_message_headers_get_content_type(soup_message_get_response_headers(msg), nullptr);
        if (type) {
            gchar *lower = g_ascii_strdown(type, -1);
            probe.mime = lower;
            g_free(lower);
        }
        g_input_stream_close(body, nullptr, nullptr);
        g_object_unref(body);
    } else {
        probe.error = error ? error->message : "no answer";
    }
    g_clear_error(&error);
    g_object_unref(msg);
    g_object_unref(session);
    return probe;
}

}  // namespace renderctl
