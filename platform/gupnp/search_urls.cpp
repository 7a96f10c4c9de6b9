/*
 * Description URLs searched directly, for renderers that SSDP does not
 * reach. Each URL is fetched; when it describes a MediaRenderer, the
 * control point of the network the renderer sits on (or the first one) is
 * told about it exactly as an SSDP answer would, so the renderer then goes
 * the same way as any other: description, SCPDs, announcement, eventing.
 * The URLs are fetched again at every renew; a renderer whose URL no longer
 * answers is then reported gone. Each fetch is a GET of the adapter's own
 * (soap_post.cpp), bounded in size and in time.
 */
#include <libxml/tree.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "gupnp_adapter.h"

namespace gupnp_adapter {

namespace {

constexpr guint kFetchDeadlineMs = 5000;

// What each URL last announced, for the loss when it stops answering.
struct url_state {
    std::string url;
    std::string usn;
    GUPnPControlPoint *control_point = nullptr;  // not owned
};
std::vector<url_state> g_known;

GUPnPControlPoint *control_point_for(const char *url) {
    auto &cps = stack().control_points;
    if (cps.empty()) return nullptr;
    GUri *uri = g_uri_parse(url, G_URI_FLAGS_NONE, nullptr);
    GInetAddress *host =
        uri && g_uri_get_host(uri) ? g_inet_address_new_from_string(g_uri_get_host(uri)) : nullptr;
    GUPnPControlPoint *pick = cps.front().control_point;
    if (host) {
        for (auto &e : cps) {
            GInetAddressMask *mask = gssdp_client_get_address_mask(GSSDP_CLIENT(e.gupnp_context));
            bool hit = mask && g_inet_address_mask_matches(mask, host);
            if (mask) g_object_unref(mask);
            if (hit) {
                pick = e.control_point;
                break;
            }
        }
        g_object_unref(host);
    }
    if (uri) g_uri_unref(uri);
    return pick;
}

url_state *known(const std::string &url) {
    for (auto &k : g_known)
        if (k.url == url) return &k;
    return nullptr;
}

void announce_gone(url_state *k) {
    if (!k || k->usn.empty() || !k->control_point) return;
    for (auto &e : stack().control_points) {
        if (e.control_point != k->control_point) continue;
        g_signal_emit_by_name(k->control_point, "resource-unavailable", k->usn.c_str());
        break;
    }
    k->usn.clear();
    k->control_point = nullptr;
}

struct fetch {
    std::string url;
    soap_post *read = nullptr;
};
// In flight; abandoned when the URLs are cleared.
std::vector<fetch *> g_fetches;

void fetched(void *cookie, int failed, int status, std::string &body) {
    auto *f = static_cast<fetch *>(cookie);
    g_fetches.erase(std::find(g_fetches.begin(), g_fetches.end(), f));
    std::string usn;
    if (!failed && status == 200 && stack().running) {
        xmlDoc *doc = read_document(body.data(), body.size(), f->url.c_str());
        xmlNode *root = doc ? xmlDocGetRootElement(doc) : nullptr;
        xmlNode *dev = find_renderer(child_element(root, "device"));
        if (dev && !urls_on_host(root, dev, f->url.c_str())) {
            g_debug("rendercli: dropped %s: its service URLs leave the host", f->url.c_str());
        } else if (dev) {
            std::string udn = child_text(dev, "UDN");
            std::string type = child_text(dev, "deviceType");
            if (!udn.empty()) usn = udn + "::" + type;
        }
        if (doc) xmlFreeDoc(doc);
    }

    if (stack().running) {
        url_state *k = known(f->url);
        if (usn.empty()) {
            announce_gone(k);
        } else if (GUPnPControlPoint *cp = control_point_for(f->url.c_str())) {
            if (k && (k->usn != usn || k->control_point != cp)) announce_gone(k);
            if (!k) {
                g_known.push_back({f->url, std::string(), nullptr});
                k = &g_known.back();
            }
            k->usn = usn;
            k->control_point = cp;
            GList *locations = g_list_append(nullptr, const_cast<char *>(f->url.c_str()));
            // The control point's own handling of an SSDP answer: it reads
            // the description and reports the device proxy.
            g_signal_emit_by_name(cp, "resource-available", usn.c_str(), locations);
            g_list_free(locations);
        }
    }
    soap_post_abandon(f->read);
    delete f;
}

}  // namespace

void fetch_search_urls() {
    stack_state &st = stack();
    if (!st.running || st.search_urls.empty() || st.control_points.empty()) return;
    for (const auto &url : st.search_urls) {
        auto *f = new fetch{url};
        g_fetches.push_back(f);
        f->read = http_read_start(url.c_str(), std::string(), kDescriptionMax, kFetchDeadlineMs,
                                  fetched, f, true);
    }
}

void clear_search_urls() {
    stack().search_urls.clear();
    g_known.clear();
    for (fetch *f : g_fetches) {
        soap_post_abandon(f->read);
        delete f;
    }
    g_fetches.clear();
}

}  // namespace gupnp_adapter

using namespace gupnp_adapter;

extern "C" int UpnpapiCliSetAdditionalSearchURLs(void *handle, const char *const *urls) {
    stack_state &st = stack();
    if (!handle || handle != &st || !st.running) return -1;
    // URLs no longer listed: their renderers stay until SSDP or a renew
    // says otherwise.
    st.search_urls.clear();
    for (const char *const *u = urls; u && *u; ++u)
        if (**u) st.search_urls.emplace_back(*u);
    fetch_search_urls();
    return 0;
}
