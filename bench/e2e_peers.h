/*
 * The three in-process ways the end-to-end benchmark talks to a renderer:
 * through librendercli (command, adapter, its own SOAP POST, reply through
 * the reporter to the render_value callback), through GUPnP directly
 * (gupnp_service_proxy_call_action_async on a control point of the
 * benchmark's own, its HTTP session without a proxy resolver), and as a raw
 * SOAP POST (raw_soap.h). GetVolume for all three, SetAVTransportURI and
 * Play until PLAYING for the first two. Each call returns when the answer
 * is known or the request failed.
 */
#ifndef RC_BENCH_E2E_PEERS_H
#define RC_BENCH_E2E_PEERS_H

#include <libgupnp/gupnp.h>

#include <string>

#include "raw_soap.h"

namespace rcbench {

class library_peer {
public:
    // rendercli_init; false when it refuses.
    bool start();
    // Waits until the renderer with this UDN is found (any, if empty).
    bool wait_found(const std::string &udn, int timeout_ms);
    // Found callbacks so far, for any renderer.
    int found_count() const;
    // VOLUME values reported so far (replies and events alike).
    long volume_reports() const;
    bool get_volume(int timeout_ms, int *volume);
    // SetAVTransportURI, then Play; true once the renderer reports PLAYING.
    // Stops the renderer again (untimed) either way.
    bool play(const std::string &uri, int timeout_ms);
    void stop(int timeout_ms);

    std::string udn, interface_name, local_address;
};

class gupnp_peer {
public:
    ~gupnp_peer();
    // A GUPnP context on `iface` and a control point for media renderers;
    // waits until the renderer with this UDN has a RenderingControl proxy.
    bool start(const std::string &iface, const std::string &udn, int timeout_ms,
               std::string *error);
    bool get_volume(int timeout_ms, int *volume);
    // SetAVTransportURI, Play, then GetTransportInfo until PLAYING (GUPnP
    // has no transport state of its own); Stop after, untimed.
    bool play(const std::string &uri, int timeout_ms);

    std::string control_url, service_type, location;

private:
    GUPnPContext *context_ = nullptr;
    GUPnPControlPoint *control_point_ = nullptr;
    GUPnPServiceProxy *proxy_ = nullptr;
    GUPnPServiceProxy *transport_ = nullptr;
    // One action on `proxy`, waited for; false on a fault or no reply.
    bool call(GUPnPServiceProxy *proxy, GUPnPServiceProxyAction *action, int timeout_ms);
    std::string udn_;
    static void on_device(GUPnPControlPoint *cp, GUPnPDeviceProxy *device, gpointer self);
};

class raw_peer {
public:
    bool start(const std::string &control_url, const std::string &service_type);
    bool get_volume(int timeout_ms, int *volume);
    // Untimed: one request whose connection is held open until the server
    // closes it; true when it does within the bound.
    bool server_closes(int timeout_ms);

private:
    raw_soap_target target_{};
};

}  // namespace rcbench

#endif
