/*
 * One simulated media renderer on GUPnP's device side: a root device of
 * type MediaRenderer:1 with AVTransport, RenderingControl and
 * ConnectionManager, LastChange eventing and a transport clock, on its own
 * GUPnP context (its own SSDP sockets and HTTP port), so that each
 * renderer can say byebye, vanish or come back on its own.
 *
 * A test controls it directly: queue faults for the next invocations of an
 * action, send events (well-formed or garbled), say byebye, or vanish
 * without a word. Everything runs in the thread default GLib main context
 * of the caller; nothing here blocks.
 *
 * Only for use inside a network namespace of the test's own (see
 * sim_netns_guard.h): start() refuses to run in the machine's namespace.
 */
#ifndef RCSIM_SIM_RENDERER_H
#define RCSIM_SIM_RENDERER_H

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim_fault.h"

namespace rcsim {

enum class Service { kAVTransport, kRenderingControl, kConnectionManager };

// A document served as a stream that does not end (up to a cap, so that a
// test against a reader without a bound still ends): what a hostile device
// does to make its readers grow. The first read of an SCPD is served
// whole: GUPnP's device side reads its own SCPDs once at start.
enum class Endless {
    kNone,
    kScpd,         // the AVTransport SCPD, from its second read on
    kScpdTrickle,  // the same, 16 bytes every 100 ms
    kDescription,  // the description, from its first read on
};

// One endless read: the bytes written, and whether the reader went away
// before the cap (it cut the stream) rather than taking all of it.
struct EndlessRead {
    size_t sent = 0;
    bool cut = false;
    bool done = false;  // the response has ended either way
};

struct RendererOptions {
    std::string udn;  // "uuid:..."; made up when empty
    std::string friendly_name = "Simulated Renderer";
    std::string interface_name = "lo";
    unsigned max_age = 1800;  // SSDP max-age in seconds
    size_t sink_entries = 0;  // 0: a handful of common types
    // ConnectionManager events its state as Linkplay firmware does: every
    // property named LastChange, the sink list as its plain value, and no
    // SinkProtocolInfo event ever (GetProtocolInfo still answers).
    bool linkplay_eventing = false;
    // The description carries a namespace URI with a leading blank and an
    // undeclared dlna: prefix, which XML parsers complain about.
    bool description_quirks = false;
    Endless endless = Endless::kNone;
    // Bytes served after the description's root element, as some devices
    // send them (empty: none).
    std::string description_tail;
};

class Renderer {
public:
    // Starts and announces a renderer; null with *error set on failure.
    static std::unique_ptr<Renderer> start(const RendererOptions &options, std::string *error);
    // Says byebye (unless it vanished) and releases everything. Replies
    // still held are dropped with their connections.
    ~Renderer();
    Renderer(const Renderer &) = delete;
    Renderer &operator=(const Renderer &) = delete;

    const std::string &udn() const;
    const std::string &friendly_name() const;
    const std::string &location() const;  // description URL

    // ---- faults -------------------------------------------------------
    // The next `count` invocations of `action` ("*": any) go wrong.
    void inject(const std::string &action, unsigned count, const Fault &fault);
    // Clears the faults and makes the renderer event its volume and mute
    // state again (see set_quiet_rendering_control).
    void clear_faults();
    // While quiet, a new subscriber's first RenderingControl event holds no
    // volume or mute state, so that no evented value can stand in for a
    // query's own outcome.
    void set_quiet_rendering_control(bool quiet);

    // ---- events -------------------------------------------------------
    // Evented variable with a value of the test's choosing.
    void emit(Service service, const std::string &variable, const std::string &value);
    // Garbled LastChange (AVTransport, RenderingControl) or SinkProtocolInfo
    // (ConnectionManager).
    void emit_garbled(Service service, Garble garble, size_t size = 0);
    // The current state, as after a change.
    void emit_transport();
    // A transport state of the test's choosing (a vendor's word, say),
    // kept and evented; GetTransportInfo answers it until the next change.
    void set_transport_state(const std::string &state);
    void emit_volume();
    // A new sink protocol-info list of `entries` types, evented.
    void set_sink_entries(size_t entries);

    // ---- presence -----------------------------------------------------
    void byebye();    // ssdp:byebye; HTTP keeps answering
    void announce();  // ssdp:alive again after byebye
    // Goes silent without byebye: SSDP stops, the HTTP port closes, held
    // replies die with their connections. Control points notice at the
    // end of max-age. Cannot be undone; start another renderer with the
    // same UDN to come back (it gets another port, so another location).
    void vanish();
    bool vanished() const;
    // Hangs like an overloaded renderer: SSDP goes on, but the HTTP port
    // stops accepting connections (a listener that never accepts, with
    // the smallest backlog: the first connection is queued and never
    // read, later ones never get past the handshake).
    void freeze();
    // Recovers from freeze(): the HTTP port answers again, at the same
    // location (connections queued while frozen are dropped).
    void thaw();

    // ---- what happened ------------------------------------------------
    unsigned invocations(const std::string &action) const;
    const std::map<std::string, unsigned> &all_invocations() const;
    size_t held_replies() const;
    std::string transport_state() const;
    unsigned volume() const;
    bool mute() const;
    std::string uri() const;
    std::string metadata() const;
    // The endless reads served so far, in order (see Endless).
    std::vector<EndlessRead> endless_reads() const;

    struct Impl;

private:
    explicit Renderer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace rcsim

#endif
