/*
 * A media server's ContentDirectory events: SystemUpdateID,
 * ContainerUpdateIDs and whatever else it events, handed to the server
 * watch's event handler one variable at a time, in the order of the
 * NOTIFY, with each value unescaped.
 *
 * The subscription is the renderers' own machinery (subscription_client.cpp,
 * the event port, the sequence rule, renewal and resubscription with back-off
 * in eventing.cpp) on a service slot of the server record's private device
 * record; the slot's `server` sends its events here rather than to the
 * core. No initial event is waited for (minidlna 1.3 sends none): a
 * subscription is made afresh only when it is refused, fails or lapses.
 * A server that events nothing, or refuses the subscription, stays
 * browsable all the same.
 */
#include <string>

#include "server_records.h"

namespace gupnp_adapter {

void subscribe_server(server_record *rec) {
    if (rec->callback_host.empty() || !rec->callback_port || rec->desc.event_url.empty()) return;
    static unsigned s_paths = 0;
    rec->events.services.emplace_back();
    service_slot &slot = rec->events.services.back();
    slot.owner = &rec->events;
    slot.server = rec;
    slot.type = rec->desc.directory_type;
    slot.id = "urn:upnp-org:serviceId:ContentDirectory";
    slot.sub_url = rec->desc.event_url;
    slot.event_peer = subscription_host(slot.sub_url);
    slot.sub_callback = "http://" + rec->callback_host + ":" + std::to_string(rec->callback_port) +
                        kEventCallbackPath + "/server-" + std::to_string(++s_paths);
    slot.sub_agent = rec->user_agent;
    subscribe_slot(&slot);
}

void unsubscribe_server(server_record *rec) { unsubscribe_services(&rec->events); }

void deliver_server_event(server_record *rec, const std::vector<named_value> &wire) {
    server_ref(rec);  // a handler may lose the server or stop the stack
    for (const auto &v : wire) {
        void *cookie = nullptr;
        UpnpapiCliServerEvent event = server_event_handler(&cookie);
        if (!rec->listed || !event || !stack().running) break;
        const std::string value = unescape_once(v.value.c_str());
        event(cookie, rec, v.name.c_str(), value.c_str());
    }
    server_unref(rec);
}

}  // namespace gupnp_adapter
