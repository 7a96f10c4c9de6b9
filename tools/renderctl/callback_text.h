/*
 * One line of text per library callback, as `watch` and `demo` print them:
 * a fixed-width kind word, the renderer's UDN, then the callback's values.
 */
#ifndef RENDERCTL_CALLBACK_TEXT_H
#define RENDERCTL_CALLBACK_TEXT_H

#include <string>

namespace renderctl {

std::string found_text(const char *udn, const char *name, const char *location);
std::string lost_text(const char *udn);
std::string event_text(const char *udn, const char *service_id, const char *variable,
                       const char *value);
std::string state_text(const char *udn, const char *state);
std::string duration_text(const char *udn, const char *duration);
std::string position_text(const char *udn, const char *position);
std::string media_text(const char *udn, int media_class, const char *title, const char *artist,
                       const char *album, const char *art, const char *genre);
std::string render_value_text(const char *udn, const char *what, int value);
std::string sink_text(const char *udn, const char *audio, const char *image, const char *video);
std::string response_text(int operation, int error, const char *udn);

// The name of an operation code, as response lines print it ("set_url").
const char *operation_name(int operation);

// The name of a media class number: "audio", "image", "video" or "unknown".
const char *media_class_name(int media_class);

}  // namespace renderctl

#endif
