/*
 * SOAP actions. Each action goes to the service of the device whose SCPD
 * offers it. The arguments the core escapes itself (the URI and metadata
 * of SetAVTransportURI and SetNextAVTransportURI) arrive in wire form and
 * are unescaped once, since GUPnP escapes what it sends; every other value
 * goes as given, so that "&#52;" from the application reaches the renderer
 * as those five characters.
 * Out-arguments come back from GUPnP as
 * plain text and are escaped once, so the core sees what the renderer put
 * on the wire. All out-arguments of the action's description are returned,
 * in its order; an argument missing from the reply is left out.
 *
 * Every action is bounded by the configured timeout. A SOAP fault completes
 * with its UPnP error code, anything else with one of the adapter's own
 * codes (UPNPAPI_GUPNP_E_*), which lie outside the UPnP range.
 *
 * The bound is our own timer, not GUPnP's: a connection that was accepted
 * and never answered, or a session that cannot open a socket at all, may
 * leave GUPnP's call pending long after cancellation. When the timer fires
 * the action is completed at once with UPNPAPI_GUPNP_E_TIMEOUT and GUPnP's
 * call is cancelled; the record then only waits for GUPnP's callback to be
 * freed, and that late callback reports nothing. So each accepted action
 * completes exactly once, within the timeout, whatever GUPnP does.
 */
#include <cstring>
#include <string>
#include <vector>

#include "gupnp_adapter.h"

namespace gupnp_adapter {

struct action_call {
    device_record *dev = nullptr;
    GUPnPServiceProxy *proxy = nullptr;     // owned reference
    GUPnPServiceProxyAction *action = nullptr;
    GCancellable *cancel = nullptr;
    guint timer = 0;
    bool reported = false;  // the core has had its completion
    std::vector<std::string> out_names;
    UpnpapiCliActionDone done = nullptr;
    void *cookie = nullptr;
};

namespace {

unsigned g_in_flight = 0;

struct escaped_argument {
    const char *action;
    const char *argument;
};
// The arguments that the core hands over in wire form.
constexpr escaped_argument kEscapedArguments[] = {
    {"SetAVTransportURI", "CurrentURI"},
    {"SetAVTransportURI", "CurrentURIMetaData"},
    {"SetNextAVTransportURI", "NextURI"},
    {"SetNextAVTransportURI", "NextURIMetaData"},
};

bool in_wire_form(const char *action, const char *argument)
{
    for (const auto &e : kEscapedArguments)
        if (std::strcmp(e.action, action) == 0 && std::strcmp(e.argument, argument) == 0)
            return true;
    return false;
}

int error_code(const GError *error)
{
    if (!error) return UPNPAPI_GUPNP_E_TRANSPORT;
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return UPNPAPI_GUPNP_E_CANCELLED;
    if (error->domain == GUPNP_CONTROL_ERROR && error->code > 0 && error->code < 1000)
        return error->code;
    return UPNPAPI_GUPNP_E_TRANSPORT;
}

void forget_call(action_call *call)
{
    auto &v = call->dev->calls;
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (*it == call) {
            v.erase(it);
            return;
        }
    }
}

// Hands the outcome to the core, once. The device reference and the count
// in flight go with it: the handle need not outlive a completed action,
// and a stop waits only for actions the core still expects.
void report(action_call *call, int code, varstruct *results)
{
    call->reported = true;
    if (call->timer) remove_source(call->timer);
    call->timer = 0;
    device_record *dev = call->dev;
    forget_call(call);
    call->dev = nullptr;
    call->done(&dev->base, call->cookie, code, results);
    device_unref(dev);
    g_in_flight--;
    stop_may_complete();
}

void free_call(action_call *call)
{
    gupnp_service_proxy_action_unref(call->action);
    unref_later(call->proxy);
    g_object_unref(call->cancel);
    delete call;
}

gboolean on_timeout(gpointer data)
{
    auto *call = static_cast<action_call *>(data);
    call->timer = 0;
    report(call, UPNPAPI_GUPNP_E_TIMEOUT, nullptr);
    // GUPnP still owes its callback, which frees the record.
    g_cancellable_cancel(call->cancel);
    return G_SOURCE_REMOVE;
}

void free_values(GList *values)
{
    for (GList *l = values; l; l = l->next) {
        auto *v = static_cast<GValue *>(l->data);
        g_value_unset(v);
        g_free(v);
    }
    g_list_free(values);
}

void call_done(GObject *source, GAsyncResult *res, gpointer data)
{
    auto *call = static_cast<action_call *>(data);
    GError *error = nullptr;
    if (call->reported) {
        // Timed out already: the outcome was given; only let go of GUPnP's.
        gupnp_service_proxy_call_action_finish(GUPNP_SERVICE_PROXY(source), res, &error);
        g_clear_error(&error);
        free_call(call);
        return;
    }
    int code = 0;
    // The results: names and escaped values, then the list over them.
    std::vector<std::string> names, texts;
    if (!gupnp_service_proxy_call_action_finish(GUPNP_SERVICE_PROXY(source), res, &error)) {
        code = error_code(error);
    } else {
        GList *out_names = nullptr, *out_types = nullptr, *out_values = nullptr;
        for (const auto &n : call->out_names) {
            out_names = g_list_append(out_names, const_cast<char *>(n.c_str()));
            out_types = g_list_append(out_types, GSIZE_TO_POINTER(G_TYPE_STRING));
        }
        if (!gupnp_service_proxy_action_get_result_list(call->action, out_names, out_types,
                                                        &out_values, &error)) {
            code = error_code(error);
        } else {
            size_t i = 0;
            for (GList *l = out_values; l; l = l->next, i++) {
                const char *text = g_value_get_string(static_cast<GValue *>(l->data));
                if (!text || i >= call->out_names.size()) continue;  // not in the reply
                names.push_back(call->out_names[i]);
                texts.push_back(escape_once(text));
            }
        }
        free_values(out_values);
        g_list_free(out_names);
        g_list_free(out_types);
    }
    g_clear_error(&error);

    std::vector<varstruct> nodes(names.size());
    for (size_t i = 0; i < nodes.size(); i++) {
        nodes[i].next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
        nodes[i].name = names[i].data();
        nodes[i].value = texts[i].data();  // writable, as the core needs
    }
    report(call, code, nodes.empty() ? nullptr : nodes.data());
    free_call(call);
}

}  // namespace

unsigned actions_in_flight() { return g_in_flight; }

void cancel_calls(device_record *dev)
{
    for (action_call *c : dev->calls) g_cancellable_cancel(c->cancel);
}

}  // namespace gupnp_adapter

using namespace gupnp_adapter;

extern "C" int UpnpapiCliActionAsync(void *device, const char *action,
                                     const varstruct *args, UpnpapiCliActionDone done,
                                     void *cookie)
{
    if (!stack().running || !action || !*action || !done) return -1;
    device_record *dev = device_from_handle(device);
    if (!dev) return -1;
    const GUPnPServiceActionInfo *info = nullptr;
    service_slot *svc = service_offering(dev, action, &info);
    if (!svc) return -1;

    std::vector<std::string> plain;
    std::vector<GValue> values;
    GList *in_names = nullptr, *in_values = nullptr;
    for (const varstruct *a = args; a; a = a->next) {
        if (!a->name) continue;
        const char *value = a->value ? a->value : "";
        plain.push_back(in_wire_form(action, a->name) ? unescape_once(value) : value);
    }
    values.resize(plain.size());
    size_t i = 0;
    for (const varstruct *a = args; a; a = a->next) {
        if (!a->name) continue;
        GValue *v = &values[i];
        *v = G_VALUE_INIT;
        g_value_init(v, G_TYPE_STRING);
        g_value_set_static_string(v, plain[i].c_str());
        in_names = g_list_append(in_names, a->name);
        in_values = g_list_append(in_values, v);
        i++;
    }
    // The message is written here, so nothing of args is kept.
    GUPnPServiceProxyAction *act =
        gupnp_service_proxy_action_new_from_list(action, in_names, in_values);
    g_list_free(in_names);
    g_list_free(in_values);
    for (auto &v : values) g_value_unset(&v);
    if (!act) return -1;

    auto *call = new action_call;
    call->dev = dev;
    call->proxy = GUPNP_SERVICE_PROXY(g_object_ref(svc->proxy));
    call->action = act;
    call->cancel = g_cancellable_new();
    call->done = done;
    call->cookie = cookie;
    for (GList *l = info->arguments; l; l = l->next) {
        auto *arg = static_cast<GUPnPServiceActionArgInfo *>(l->data);
        if (arg->direction == GUPNP_SERVICE_ACTION_ARG_DIRECTION_OUT && arg->name)
            call->out_names.emplace_back(arg->name);
    }
    device_ref(dev);
    dev->calls.push_back(call);
    g_in_flight++;
    call->timer = add_timeout_ms(action_timeout_ms(), on_timeout, call);
    gupnp_service_proxy_call_action_async(call->proxy, act, call->cancel, call_done, call);
    return 0;
}
