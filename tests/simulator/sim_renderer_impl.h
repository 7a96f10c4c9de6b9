/*
 * Inside of a simulated renderer, shared by its lifecycle code
 * (sim_renderer.cpp) and its action handlers (sim_actions.cpp).
 */
#ifndef RCSIM_SIM_RENDERER_IMPL_H
#define RCSIM_SIM_RENDERER_IMPL_H

#include <libgupnp/gupnp.h>
#include <libsoup/soup.h>

#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim_clock.h"
#include "sim_fault.h"
#include "sim_renderer.h"
#include "sim_text.h"

namespace rcsim {

// A reply the renderer holds back (delayed, or never sent).
struct HeldReply {
    Renderer::Impl *owner;
    GUPnPServiceAction *action;
    Fault fault;
    guint source;  // timeout source of a delayed reply, 0 for none
};

struct Renderer::Impl {
    RendererOptions options;
    std::string udn;
    std::string location;
    std::string description_file;

    GUPnPContext *context = nullptr;
    GUPnPRootDevice *root = nullptr;
    GUPnPService *services[3] = {nullptr, nullptr, nullptr};
    std::vector<gulong> handlers[3];
    bool vanished = false;
    int frozen_listener = -1;  // socket of freeze(), or -1

    FaultPlan faults;
    std::map<std::string, unsigned> invocations;
    std::list<HeldReply *> held;

    // Renderer state.
    std::string transport_state = "NO_MEDIA_PRESENT";
    std::string uri;
    std::string metadata;
    TransportClock clock;
    unsigned volume = 20;
    bool mute = false;
    bool quiet_rendering_control = false;
    std::string sink_info;

    // Endless mode (sim_endless.cpp): what was streamed, shared with the
    // streams still running, and how often the SCPD was read.
    std::shared_ptr<std::vector<EndlessRead>> endless_reads =
        std::make_shared<std::vector<EndlessRead>>();
    unsigned scpd_reads = 0;
    std::string scpd_file;  // the AVTransport SCPD, for its first read

    GUPnPService *service(Service which) const { return services[static_cast<int>(which)]; }
    void notify(Service which, const char *variable, const std::string &value);
    void notify_transport();
    void notify_volume();
    TransportView transport_view() const;
    void release_held(HeldReply *reply);
    void teardown();
};

// Puts the handlers of options.endless on the renderer's HTTP server; the
// SCPDs are in `scpd_dir`.
void serve_endless(Renderer::Impl &impl, const std::string &scpd_dir);

// Runs the action as a well-made renderer would (state change, reply,
// events). A garble in `fault` spoils its text out-values.
void perform_action(Renderer::Impl &impl, GUPnPServiceAction *action,
                    const std::optional<Fault> &fault);
// The actions a service offers (those of its SCPD).
std::vector<const char *> action_names(Service service);
// Answers with a SOAP fault.
void reply_error(GUPnPServiceAction *action, int upnp_error);
// Takes the connection away from the HTTP server, writes `bytes` on it
// and closes it, then releases the action without a reply.
void reply_raw_and_close(GUPnPServiceAction *action, const std::string &bytes);
// Takes the action's connection and, from a thread of its own (the main
// loop is the library's too), sends a chunked reply whose last chunk is
// followed by "0\r\n" as fast as the peer reads, until it closes or for
// at most kEndlessTrailerSeconds.
void reply_endless_trailer(GUPnPServiceAction *action);
constexpr int kEndlessTrailerSeconds = 20;
// Value of a string argument; empty when the control point left it out.
std::string action_arg(GUPnPServiceAction *action, const char *name);

}  // namespace rcsim

#endif
