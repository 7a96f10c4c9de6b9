/*
 * The lines of -v/--verbose. The action tells which service's error names
 * apply: RenderingControl's for the volume and mute actions, AVTransport's
 * for the rest (ConnectionManager's codes are few and shared).
 */
#include "exchange_log.h"

#include <cstdio>
#include <cstring>

#include "rendercli_app.h"
#include "safe_text.h"
#include "upnp_error_names.h"

namespace renderctl {
namespace {

Service service_of_action(const char *action) {
    return std::strstr(action, "Volume") || std::strstr(action, "Mute") ? Service::RenderingControl
                                                                        : Service::AVTransport;
}

void on_exchange(void *, rendercli_app_renderer *renderer, const rendercli_app_exchange *x) {
    if (!renderer || !x || !x->action) return;
    const std::string line =
        exchange_line(rendercli_app_name(renderer), rendercli_app_udn(renderer), x->action,
                      x->status, x->milliseconds);
    std::fprintf(stderr, "renderctl: %s\n", line.c_str());
}

}  // namespace

std::string exchange_line(const char *name, const char *udn, const char *action, int status,
                          long milliseconds) {
    std::string who =
        name && *name ? "\"" + terminal_text(name) + "\"" : terminal_text(udn ? udn : "");
    std::string line = who + " " + terminal_text(action) + ": ";
    line += status == 0 ? std::string("ok") : describe_error(status, service_of_action(action));
    line += ", " + std::to_string(milliseconds) + " ms";
    return line;
}

void enable_exchange_log() { rendercli_app_set_trace(on_exchange, nullptr); }

}  // namespace renderctl
