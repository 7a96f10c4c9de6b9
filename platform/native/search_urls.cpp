/*
 * Description URLs searched directly, for renderers that SSDP does not
 * reach. Each URL is fetched; when it describes a MediaRenderer, a record
 * is made from it on the network the renderer sits on (or the first one),
 * exactly as for a checked SSDP answer, so the renderer then goes the same
 * way as any other: SCPDs, announcement, eventing. No max-age ends it.
 * The URLs are fetched again at every renew; a renderer whose URL no longer
 * answers is then reported gone. Each fetch is a GET of the adapter's own
 * (soap_post.cpp), bounded in size and in time.
 */

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "gupnp_adapter.h"

namespace gupnp_adapter {

namespace {

constexpr unsigned kFetchDeadlineMs = 5000;

// What each URL last announced, for the loss when it stops answering.
struct url_state {
    std::string url;
    std::string udn;
    network *net = nullptr;  // not owned
};
std::vector<url_state> g_known;

network *network_for(const char *url) {
    auto &nets = stack().networks;
    if (nets.empty()) return nullptr;
    for (network *n : nets)
        if (network_holds(n, url)) return n;
    return nets.front();
}

url_state *known(const std::string &url) {
    for (auto &k : g_known)
        if (k.url == url) return &k;
    return nullptr;
}

void announce_gone(url_state *k) {
    if (!k || k->udn.empty() || !k->net) return;
    for (network *n : stack().networks) {
        if (n != k->net) continue;
        device_gone(n, k->udn);
        break;
    }
    k->udn.clear();
    k->net = nullptr;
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
    described_device desc;
    if (!failed && status == 200 && stack().running) {
        const rcxml::Document doc = read_document(body.data(), body.size());
        const rcxml::Node *root = doc.root();
        const rcxml::Node *dev = find_renderer(child_element(root, "device"));
        if (dev && !urls_on_host(root, dev, f->url.c_str())) {
            debug_message("rendercli: dropped %s: its service URLs leave the host", f->url.c_str());
        } else if (dev) {
            std::string udn = child_text(dev, "UDN");
            if (!udn.empty() && !describe_renderer(doc, f->url.c_str(), udn, &desc)) desc = {};
        }
    }

    if (stack().running) {
        url_state *k = known(f->url);
        if (desc.udn.empty()) {
            announce_gone(k);
        } else if (network *net = network_for(f->url.c_str())) {
            if (k && (k->udn != desc.udn || k->net != net)) announce_gone(k);
            if (!k) {
                g_known.push_back({f->url, std::string(), nullptr});
                k = &g_known.back();
            }
            k->udn = desc.udn;
            k->net = net;
            device_described(net, desc, 0);  // may stop the stack
        }
    }
    soap_post_abandon(f->read);
    delete f;
}

}  // namespace

void fetch_search_urls() {
    stack_state &st = stack();
    if (!st.running || st.search_urls.empty() || st.networks.empty()) return;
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
