/*
 * Configuration of the adapter: which network interfaces it uses and how
 * long an action may take. Set before start; the interface list can also
 * come from the RENDERCLI_INTERFACE environment variable (comma-separated
 * names), which tools use.
 */
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "gupnp_adapter.h"

namespace {

constexpr unsigned kDefaultTimeoutMs = 5000;
constexpr unsigned kMinimumTimeoutMs = 100;

bool g_interfaces_set = false;
std::vector<std::string> g_interfaces;
unsigned g_timeout_ms = kDefaultTimeoutMs;

std::vector<std::string> split_names(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        size_t comma = text.find(',');
        std::string_view name = text.substr(0, comma);
        while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        if (!name.empty()) out.emplace_back(name);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return out;
}

}  // namespace

namespace gupnp_adapter {

std::vector<std::string> configured_interfaces() {
    if (g_interfaces_set) return g_interfaces;
    const char *env = getenv("RENDERCLI_INTERFACE");
    return env ? split_names(env) : std::vector<std::string>();
}

unsigned action_timeout_ms() { return g_timeout_ms; }

}  // namespace gupnp_adapter

extern "C" {

int upnpapi_gupnp_set_interfaces(const char *const *names) {
    if (gupnp_adapter::stack().running) return -1;
    g_interfaces.clear();
    for (const char *const *n = names; n && *n; ++n)
        if (**n) g_interfaces.emplace_back(*n);
    g_interfaces_set = true;
    return 0;
}

void upnpapi_gupnp_set_action_timeout(unsigned milliseconds) {
    g_timeout_ms = milliseconds < kMinimumTimeoutMs ? kMinimumTimeoutMs : milliseconds;
}

unsigned upnpapi_gupnp_get_action_timeout(void) { return g_timeout_ms; }

}  // extern "C"
