/*
 * The parts of a renderctl session that do not depend on the library's
 * interface: interface choice, bounded main-loop waits, signals and the
 * record of renderers found and lost.
 */
#include "session_loop.h"

#include <glib-unix.h>
#include <glib.h>

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <csignal>
#include <cstdlib>

#include "renderer_selection.h"
#include "upnpapi_gupnp.h"

namespace renderctl {

namespace {

bool g_stack_stopped = false;

constexpr size_t kMaxRenderersLost = 1024;

int stack_stopped(void *, int) {
    g_stack_stopped = true;
    return 0;
}

gboolean on_signal(gpointer data) {
    *static_cast<bool *>(data) = true;
    return G_SOURCE_CONTINUE;
}

gboolean on_deadline(gpointer data) {
    *static_cast<bool *>(data) = true;
    return G_SOURCE_REMOVE;
}

// The stack works on interfaces that are up with an IPv4 address; with
// none it would search nowhere and find nothing, quietly.
bool any_usable_interface(const std::vector<std::string> &allowed) {
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return true;  // cannot tell: let the stack try
    bool found = false;
    for (struct ifaddrs *a = list; a && !found; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_UP)) continue;
        if (allowed.empty()) found = true;
        for (const auto &name : allowed) found = found || name == a->ifa_name;
    }
    freeifaddrs(list);
    return found;
}

}  // namespace

bool SessionLoop::open_ = false;

bool SessionLoop::choose_interfaces(const std::vector<std::string> &interfaces,
                                    std::string &error) {
    std::vector<std::string> names = interfaces;
    if (names.empty()) {
        // The adapter reads the variable too; reading it here keeps the
        // choice visible in one place and the parsing the same as --interface.
        const char *env = std::getenv("RENDERCLI_INTERFACE");
        if (env && *env) names = split_type_list(env);
    }
    std::vector<const char *> argv;
    for (const auto &n : names) {
        // The stack would quietly listen nowhere; a typo deserves a word.
        if (if_nametoindex(n.c_str()) == 0) {
            error = "no network interface '" + n + "'";
            return false;
        }
        argv.push_back(n.c_str());
    }
    argv.push_back(nullptr);
    if (!any_usable_interface(names)) {
        error =
            names.empty()
                ? "no usable network interface: none is up with an IPv4 address"
                : "no usable network interface: none of those chosen is up with an IPv4 address";
        return false;
    }
    if (upnpapi_gupnp_set_interfaces(names.empty() ? nullptr : argv.data()) != 0) {
        error = "could not choose the network interfaces";
        return false;
    }
    return true;
}

bool SessionLoop::open(const std::vector<std::string> &interfaces, std::string &error,
                       const std::function<bool()> &init) {
    if (open_) {
        error = "a session is already running";
        return false;
    }
    if (!choose_interfaces(interfaces, error)) return false;
    if (!init()) {
        error = "the UPnP control point did not start (no usable network interface?)";
        return false;
    }
    open_ = running_ = true;
    signal_sources_[0] = g_unix_signal_add(SIGINT, on_signal, &interrupted_);
    signal_sources_[1] = g_unix_signal_add(SIGTERM, on_signal, &interrupted_);
    return true;
}

void SessionLoop::close(void (*deinit)(UpnpapiCliStopDone done)) {
    if (!running_) return;
    open_ = running_ = false;
    g_stack_stopped = false;
    deinit(stack_stopped);
    // The stack reports the end of its stop from the loop; give it a moment,
    // even after an interrupt, so that subscriptions are cancelled.
    bool was_interrupted = interrupted_;
    interrupted_ = false;
    run_until([] { return g_stack_stopped; }, 3.0);
    interrupted_ = was_interrupted;
    for (unsigned &id : signal_sources_) {
        if (id) g_source_remove(id);
        id = 0;
    }
}

bool SessionLoop::run_until(const std::function<bool()> &done, double seconds) {
    bool expired = false;
    // Callers bound their waits far below a day; the clamp only keeps the
    // conversion defined.
    if (seconds > 86400.0 * 7) seconds = 86400.0 * 7;
    guint ms = seconds <= 0 ? 0 : static_cast<guint>(seconds * 1000.0);
    guint id = g_timeout_add(ms, on_deadline, &expired);
    while (!done() && !expired && !interrupted_) g_main_context_iteration(nullptr, TRUE);
    if (!expired) g_source_remove(id);
    return done();
}

std::vector<RendererInfo> SessionLoop::renderers() const {
    std::vector<RendererInfo> out = renderers_;
    sort_for_listing(out);
    return out;
}

std::vector<RendererInfo> SessionLoop::renderers_seen() const {
    std::vector<RendererInfo> out = renderers_;
    out.insert(out.end(), lost_.begin(), lost_.end());
    sort_for_listing(out);
    return out;
}

const RendererInfo *SessionLoop::renderer(const std::string &udn) const {
    for (const auto &r : renderers_)
        if (r.udn == udn) return &r;
    return nullptr;
}

RendererInfo *SessionLoop::find_info(const std::string &udn) {
    for (auto &r : renderers_)
        if (r.udn == udn) return &r;
    return nullptr;
}

void SessionLoop::add_renderer(const RendererInfo &info) {
    drop_lost(info.udn);
    if (RendererInfo *known = find_info(info.udn))
        *known = info;
    else
        renderers_.push_back(info);
}

void SessionLoop::remove_renderer(const std::string &udn) {
    for (auto it = renderers_.begin(); it != renderers_.end(); ++it) {
        if (it->udn == udn) {
            // Renderers that come and go can be many on a hostile network;
            // the record of lost ones is only for a clearer error, so it
            // stops growing.
            if (lost_.size() < kMaxRenderersLost) lost_.push_back(std::move(*it));
            renderers_.erase(it);
            break;
        }
    }
}

void SessionLoop::drop_lost(const std::string &udn) {
    for (auto it = lost_.begin(); it != lost_.end(); ++it) {
        if (it->udn == udn) {
            lost_.erase(it);
            break;
        }
    }
}

}  // namespace renderctl
