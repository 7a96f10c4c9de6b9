/*
 * Searching for media servers on GSSDP's clients, while a watch is on.
 *
 * Each usable context gets a resource browser for MediaServer:1, used
 * only to send the searches (at its start, on every renew and with the
 * renderers' periodic search): devices of any later version answer a
 * search for version 1. What the client hears of a MediaServer type
 * (announcements, byebyes and search answers, whoever searched) is taken
 * on its "message-received" by the announcement gate's handler, which
 * runs before any browser's, read into a server_heard and handed to
 * server_records.cpp; the emission stops there, so neither GSSDP nor any
 * browser keeps a table of what servers announce.
 */
#include <algorithm>
#include <vector>

#include "server_records.h"
#include "ssdp_message.h"

namespace gupnp_adapter {

namespace {

constexpr char kSearchTarget[] = "urn:schemas-upnp-org:device:MediaServer:1";
constexpr guint kSearchMx = 1;
// GSSDP's message types on "message-received".
constexpr int kSearchRequest = 0;
constexpr int kSearchAnswer = 1;

struct server_browser {
    GUPnPContext *context;          // not owned: the stack's entry holds it
    GSSDPResourceBrowser *browser;  // owned
};
std::vector<server_browser> g_browsers;

void end_browser(server_browser &b) {
    gssdp_resource_browser_set_active(b.browser, FALSE);
    unref_later(b.browser);
}

std::string header(SoupMessageHeaders *headers, const char *name) {
    const char *value = soup_message_headers_get_one(headers, name);
    return value ? value : "";
}

}  // namespace

bool server_announcement(GSSDPClient *client, const char *from_ip, int type,
                         SoupMessageHeaders *headers) {
    if (type == kSearchRequest || !headers) return false;
    const char *target = soup_message_headers_get_one(headers, type == kSearchAnswer ? "ST" : "NT");
    if (!target || !upnp_description::is_server_type(target)) return false;
    g_signal_stop_emission_by_name(client, "message-received");
    if (!servers_watched()) return true;

    server_heard msg;
    msg.from_ip = from_ip ? from_ip : "";
    const std::string usn = header(headers, "USN");
    const std::string_view udn = ssdp::split_usn(usn).udn;
    msg.udn.assign(udn.data(), udn.size());
    const std::string nts = header(headers, "NTS");
    if (type == kSearchAnswer)
        msg.kind = server_heard::answer;
    else if (ssdp::nts(nts) == ssdp::Nts::kByebye)
        msg.kind = server_heard::byebye;
    else if (ssdp::nts(nts) == ssdp::Nts::kAlive)
        msg.kind = server_heard::alive;
    else
        return true;  // an update or something else: nothing to act on
    msg.location = header(headers, "Location");
    uint32_t max_age = 0;
    if (ssdp::max_age(header(headers, "Cache-Control"), &max_age)) msg.max_age = max_age;
    msg.interface = client;
    const char *host = gssdp_client_get_host_ip(client);
    msg.callback_host = host ? host : "";
    msg.callback_port = gupnp_context_get_port(GUPNP_CONTEXT(client));
    const char *agent =
        soup_session_get_user_agent(gupnp_context_get_session(GUPNP_CONTEXT(client)));
    msg.user_agent = agent ? agent : "";
    server_message(msg);
    return true;
}

void servers_context_available(GUPnPContext *context) {
    if (!servers_watched() || !stack().running) return;
    for (auto &b : g_browsers)
        if (b.context == context) return;
    server_browser b{context, gssdp_resource_browser_new(GSSDP_CLIENT(context), kSearchTarget)};
    gssdp_resource_browser_set_mx(b.browser, kSearchMx);
    g_browsers.push_back(b);
    gssdp_resource_browser_set_active(b.browser, TRUE);  // searches at once
}

void servers_context_gone(GUPnPContext *context) {
    for (auto it = g_browsers.begin(); it != g_browsers.end(); ++it) {
        if (it->context == context) {
            end_browser(*it);
            g_browsers.erase(it);
            break;
        }
    }
    servers_interface_gone(GSSDP_CLIENT(context));
}

void search_servers() {
    for (auto &b : g_browsers) gssdp_resource_browser_rescan(b.browser);
}

void stop_server_search() {
    for (auto &b : g_browsers) end_browser(b);
    g_browsers.clear();
}

}  // namespace gupnp_adapter
