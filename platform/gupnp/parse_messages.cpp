/*
 * What libxml2 says while renderers' documents are read: descriptions with
 * a namespace URI that begins with a blank, an undeclared dlna: prefix and
 * the like are common, and GUPnP reads them well enough. libxml2 would
 * print each complaint to standard error, source line and caret included,
 * into the application's output. While the stack runs, its messages go to
 * GLib's debug output instead (shown with G_MESSAGES_DEBUG=rendercli), and
 * the handlers the application had are put back at stop.
 *
 * libxml2 keeps these handlers per thread; the stack reads every document
 * in the thread of its main loop, the one that starts it.
 */
#include <libxml/xmlerror.h>

#include <glib.h>

#include <cstdarg>
#include <string>

#include "gupnp_adapter.h"

namespace gupnp_adapter {

namespace {

constexpr char kDomain[] = "rendercli";

struct saved_handlers {
    bool held = false;
    xmlStructuredErrorFunc structured = nullptr;
    void *structured_context = nullptr;
    xmlGenericErrorFunc generic = nullptr;
    void *generic_context = nullptr;
};
saved_handlers g_saved;

void on_structured(void *, xmlErrorPtr error) {
    if (!error) return;
    std::string message = error->message ? error->message : "";
    while (!message.empty() && message.back() == '\n') message.pop_back();
    g_log(kDomain, G_LOG_LEVEL_DEBUG, "XML %s:%d: %s", error->file ? error->file : "(document)",
          error->line, message.c_str());
}

// Messages without structure (a few of libxml2's own) come in pieces.
void on_generic(void *, const char *format, ...) {
    va_list args;
    va_start(args, format);
    char *text = g_strdup_vprintf(format, args);
    va_end(args);
    g_log(kDomain, G_LOG_LEVEL_DEBUG, "XML %s", text);
    g_free(text);
}

}  // namespace

void quiet_parse_messages() {
    if (g_saved.held) return;
    g_saved.held = true;
    g_saved.structured = xmlStructuredError;
    g_saved.structured_context = xmlStructuredErrorContext;
    g_saved.generic = xmlGenericError;
    g_saved.generic_context = xmlGenericErrorContext;
    xmlSetStructuredErrorFunc(nullptr, on_structured);
    xmlSetGenericErrorFunc(nullptr, on_generic);
}

void restore_parse_messages() {
    if (!g_saved.held) return;
    g_saved.held = false;
    xmlSetStructuredErrorFunc(g_saved.structured_context, g_saved.structured);
    xmlSetGenericErrorFunc(g_saved.generic_context, g_saved.generic);
}

}  // namespace gupnp_adapter
