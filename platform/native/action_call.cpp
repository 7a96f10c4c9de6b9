/*
 * SOAP actions. Each action goes to the service of the device whose SCPD
 * offers it, or to the service of the type asked for (an application's
 * raw action, whose values are all sent as given). The arguments the core escapes itself (the URI and metadata of
 * SetAVTransportURI and SetNextAVTransportURI) arrive in wire form and are
 * unescaped once before they are escaped for the envelope; every other value is escaped as given, so that
 * "&#52;" from the application reaches the renderer as those five
 * characters. Out-arguments are read from the reply as plain text and are
 * escaped once, so the core sees what the renderer put on the wire. All
 * out-arguments of the action's description are returned, in its order; an
 * argument missing from the reply is left out.
 *
 * The request is our own POST (soap_post.cpp), not GUPnP's proxy call: the
 * proxy's way through libsoup takes some thirty turns of the main loop, and
 * every turn costs more with every renderer held (see soap_post.cpp). The
 * reply is read by platform/soap/ (the library's bounded XML tree), with
 * the same steps from Envelope to the response element as GUPnP takes, so
 * that renderers see the same requests and the core the same outcomes.
 *
 * Every action is bounded by the configured timeout. A SOAP fault completes
 * with its UPnP error code, anything else with one of the adapter's own
 * codes (UPNPAPI_GUPNP_E_*), which lie outside the UPnP range. When the
 * timer fires the action is completed at once with UPNPAPI_GUPNP_E_TIMEOUT
 * and its post is abandoned, so each accepted action completes exactly
 * once, within the timeout, whatever the renderer does.
 *
 * An action that got no HTTP reply at all, or none in time, has the
 * renderer's presence checked (reachability_check.cpp).
 */
#include <cstring>
#include <string>
#include <vector>

#include "gupnp_adapter.h"
#include "server_records.h"
#include "soap_reply.h"

namespace gupnp_adapter {

struct action_call {
    device_record *dev = nullptr;
    soap_post *post = nullptr;
    unsigned timer = 0;
    unsigned cancelled = 0;  // idle source reporting a cancellation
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

bool in_wire_form(const char *action, const char *argument) {
    for (const auto &e : kEscapedArguments)
        if (std::strcmp(e.action, action) == 0 && std::strcmp(e.argument, argument) == 0)
            return true;
    return false;
}

void forget_call(action_call *call) {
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
void report(action_call *call, int code, varstruct *results) {
    if (call->timer) remove_source(call->timer);
    call->timer = 0;
    if (call->cancelled) remove_source(call->cancelled);
    call->cancelled = 0;
    device_record *dev = call->dev;
    forget_call(call);
    call->dev = nullptr;
    call->done(&dev->base, call->cookie, code, results);
    device_unref(dev);
    g_in_flight--;
    stop_may_complete();
}

void free_call(action_call *call) {
    soap_post_abandon(call->post);
    delete call;
}

// The action ends from one of its own sources (which is then spent) with
// no reply: its timer, or the idle that reports a cancellation.
int end_from_source(action_call *call, unsigned *source, int code) {
    *source = 0;
    report(call, code, nullptr);
    free_call(call);
    return kSourceRemove;
}

int on_timeout(void *data) {
    auto *call = static_cast<action_call *>(data);
    action_unanswered(call->dev);
    return end_from_source(call, &call->timer, UPNPAPI_GUPNP_E_TIMEOUT);
}

int on_cancelled(void *data) {
    auto *call = static_cast<action_call *>(data);
    return end_from_source(call, &call->cancelled, UPNPAPI_GUPNP_E_CANCELLED);
}

}  // namespace

// The outcome of a reply with this HTTP status: 0 and the out-arguments
// found, the renderer's UPnP error, or UPNPAPI_GUPNP_E_TRANSPORT.
int read_reply(int status, const std::string &body, const std::vector<std::string> &out_names,
               std::vector<std::string> *names, std::vector<std::string> *texts) {
    std::vector<rcsoap::ReplyValue> values;
    const int code = rcsoap::read_reply(status, body, out_names, &values);
    if (code == rcsoap::kUnreadable) return UPNPAPI_GUPNP_E_TRANSPORT;
    for (const auto &v : values) {
        names->push_back(v.name);
        texts->push_back(escape_once(v.text.c_str()));
    }
    return code;
}

namespace {

void post_done(void *cookie, int failed, int status, std::string &body) {
    auto *call = static_cast<action_call *>(cookie);
    if (failed) action_unanswered(call->dev);  // no HTTP reply at all
    std::vector<std::string> names, texts;
    const int code = failed ? UPNPAPI_GUPNP_E_TRANSPORT
                            : read_reply(status, body, call->out_names, &names, &texts);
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

// The envelope as GUPnP writes it.
std::string envelope(const char *action, const std::string &service_type, const varstruct *args,
                     bool core_arguments) {
    std::string out =
        "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:";
    out += action;
    out += " xmlns:u=\"" + service_type + "\">";
    for (const varstruct *a = args; a; a = a->next) {
        if (!a->name) continue;
        out += "<" + std::string(a->name) + ">";
        const char *value = a->value ? a->value : "";
        out += core_arguments && in_wire_form(action, a->name)
                   ? escape_once(unescape_once(value).c_str())
                   : escape_once(value);
        out += "</" + std::string(a->name) + ">";
    }
    out += "</u:";
    out += action;
    out += "></s:Body></s:Envelope>";
    return out;
}

unsigned actions_in_flight() { return g_in_flight + server_actions_in_flight(); }

void cancel_calls(device_record *dev) {
    // Reported from the loop: this runs inside the stop or the loss.
    for (action_call *c : dev->calls) {
        soap_post_abandon(c->post);
        c->post = nullptr;
        if (!c->cancelled) c->cancelled = add_idle(on_cancelled, c);
    }
}

}  // namespace gupnp_adapter

using namespace gupnp_adapter;

namespace {

// Both submissions: to the service that lists the action, or to the one of
// `service_type` (then every value is taken as given).
int submit_action(void *device, const char *service_type, const char *action, const varstruct *args,
                  UpnpapiCliActionDone done, void *cookie) {
    if (!stack().running || !action || !*action || !done) return -1;
    device_record *dev = device_from_handle(device);
    if (!dev) return -1;
    const char *out_args = nullptr;
    service_slot *svc = service_type ? service_of_type(dev, service_type, action, &out_args)
                                     : service_offering(dev, action, &out_args);
    if (!svc) return -1;

    const char *type = svc->type.c_str();
    if (!*type || svc->control_url.empty()) return -1;
    const std::string body = envelope(action, type, args, service_type == nullptr);
    const std::string soap_action = std::string(type) + "#" + action;
    const char *agent = user_agent();

    auto *call = new action_call;
    call->dev = dev;
    call->done = done;
    call->cookie = cookie;
    for (const char *name = out_args; *name; name += std::strlen(name) + 1)
        call->out_names.emplace_back(name);
    device_ref(dev);
    dev->calls.push_back(call);
    g_in_flight++;
    call->timer = add_timeout_ms(action_timeout_ms(), on_timeout, call);
    call->post =
        soap_post_start(svc->control_url.c_str(), soap_action, body, agent, post_done, call);
    return 0;
}

}  // namespace

extern "C" int UpnpapiCliActionAsync(void *device, const char *action, const varstruct *args,
                                     UpnpapiCliActionDone done, void *cookie) {
    return submit_action(device, nullptr, action, args, done, cookie);
}

extern "C" int UpnpapiCliServiceActionAsync(void *device, const char *service_type,
                                            const char *action, const varstruct *args,
                                            UpnpapiCliActionDone done, void *cookie) {
    if (!service_type) return -1;
    return submit_action(device, service_type, action, args, done, cookie);
}
