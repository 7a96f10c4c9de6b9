/*
 * Lifecycle of a simulated renderer: the working folder with the
 * description documents, the GUPnP context and root device, the services'
 * signal handlers, the fault dispatch of every invocation, eventing, and
 * the three ways of leaving (byebye, vanishing, destruction).
 */
#include "sim_renderer.h"

#include <glib/gstdio.h>
#include <libgupnp/gupnp.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "sim_netns_guard.h"
#include "sim_renderer_impl.h"

#ifndef RCSIM_XML_DIR
#error "RCSIM_XML_DIR names the folder of the simulator's XML files"
#endif

namespace rcsim {

namespace {

// Ordered by the numeric value of Service: start() casts the index into this table to Service to
// look up the action names, and stores the service in the slot of the same index.
constexpr const char *kServiceTypes[3] = {
    "urn:schemas-upnp-org:service:AVTransport:1",
    "urn:schemas-upnp-org:service:RenderingControl:1",
    "urn:schemas-upnp-org:service:ConnectionManager:1",
};
// The last two are alternatives for the ConnectionManager service: start() puts one of them into
// the description, by linkplay_eventing. All four are copied into the folder, since renderers of
// both kinds can share it.
constexpr const char *kScpdFiles[4] = {"AVTransport.xml", "RenderingControl.xml",
                                       "ConnectionManager.xml", "ConnectionManagerLinkplay.xml"};

// The folder that every renderer of this process serves its documents
// from: the three SCPDs and one description per renderer. Removed at exit.
class Workspace {
public:
    static Workspace &get() {
        // Built on the first call, so the folder does not exist until a renderer starts, and
        // destroyed at normal process exit, which removes the folder.
        static Workspace workspace;
        return workspace;
    }
    const std::string &dir() const { return dir_; }
    // An empty dir_ is the sign that the set-up failed; start() must ask before it writes a
    // description.
    bool ready() const { return !dir_.empty(); }
    std::string write_description(const std::string &udn, const std::string &name,
                                  const char *cm_scpd, bool quirks, std::string *error);
    // Called by teardown(), so files_ keeps only the descriptions still in use and the destructor
    // removes what is left.
    void forget(const std::string &file) {
        g_unlink(file.c_str());
        for (auto it = files_.begin(); it != files_.end(); ++it)
            if (*it == file) {
                files_.erase(it);
                break;
            }
    }
    ~Workspace() {
        for (const auto &file : files_) g_unlink(file.c_str());
        for (const char *scpd : kScpdFiles) g_unlink((dir_ + "/" + scpd).c_str());
        // g_rmdir removes only an empty folder, so the descriptions and the SCPDs have to be
        // unlinked first.
        if (!dir_.empty()) g_rmdir(dir_.c_str());
    }

private:
    Workspace() {
        char *dir = g_dir_make_tmp("rcsim-XXXXXX", nullptr);
        if (!dir) return;
        dir_ = dir;
        g_free(dir);
        for (const char *scpd : kScpdFiles) {
            char *text = nullptr;
            gsize length = 0;
            const std::string from = std::string(RCSIM_XML_DIR) + "/" + scpd;
            if (!g_file_get_contents(from.c_str(), &text, &length, nullptr) ||
                !g_file_set_contents((dir_ + "/" + scpd).c_str(), text, static_cast<gssize>(length),
                                     nullptr)) {
                g_free(text);
                g_rmdir(dir_.c_str());
                // Clearing dir_ makes ready() report the failure; the constructor has no other way
                // to tell.
                dir_.clear();
                return;
            }
            g_free(text);
        }
    }
    std::string dir_;
    std::vector<std::string> files_;
    // Grows for every description and is never reset, so tags run r1, r2, r3 and a file name is
    // not used again after forget().
    unsigned serial_ = 0;
};

void replace_all(std::string &text, const std::string &from, const std::string &to) {
    // The search goes on behind the inserted text. Without that, a replacement that contains its
    // own pattern, such as the one for "<UDN>" in write_description(), would be found again and
    // the loop would not end.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Fills in the template and returns the path of the written file. An empty result means failure,
// with the reason in *error.
std::string Workspace::write_description(const std::string &udn, const std::string &name,
                                         const char *cm_scpd, bool quirks, std::string *error) {
    char *text = nullptr;
    const std::string from = std::string(RCSIM_XML_DIR) + "/MediaRenderer.xml.in";
    if (!g_file_get_contents(from.c_str(), &text, nullptr, nullptr)) {
        *error = "cannot read " + from;
        return {};
    }
    std::string description = text;
    g_free(text);
    const std::string tag = "r" + std::to_string(++serial_);
    // UDN and name come from the options and may hold characters such as & or <, so they are
    // escaped to keep the description well-formed.
    replace_all(description, "@UDN@", xml_escape(udn));
    replace_all(description, "@FRIENDLY_NAME@", xml_escape(name));
    replace_all(description, "@TAG@", tag);
    replace_all(description, "@CM_SCPD@", cm_scpd);
    if (quirks) {
        // What some TVs serve: a namespace URI with a leading blank, and a
        // dlna: element whose prefix is never declared.
        replace_all(
            description, "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">",
            "<root xmlns=\"urn:schemas-upnp-org:device-1-0\" xmlns:pv=\" http://www.pv.com/pvns/\">");
        replace_all(description, "<UDN>", "<dlna:X_DLNADOC>DMR-1.50</dlna:X_DLNADOC><UDN>");
    }
    const std::string file = dir_ + "/" + tag + ".xml";
    if (!g_file_set_contents(file.c_str(), description.c_str(),
                             static_cast<gssize>(description.size()), nullptr)) {
        *error = "cannot write " + file;
        return {};
    }
    // Recorded only once the file is written, so the list names no file that failed to appear.
    files_.push_back(file);
    return file;
}

// Joins the low 24 bits of the process id and of a counter into the last twelve hex digits, so
// that several simulators side by side differ as well as the renderers of one. Process 4660 (hex
// 1234) gives its first renderer a UDN ending in 001234000001.
std::string made_up_udn() {
    static std::atomic<unsigned> serial{0};
    char text[64];
    std::snprintf(text, sizeof text, "uuid:5e1a7ed0-0000-4000-8000-%06x%06x",
                  static_cast<unsigned>(getpid()) & 0xffffff, ++serial & 0xffffff);
    return text;
}

void on_action_invoked(GUPnPService *, GUPnPServiceAction *action, gpointer data);

// GUPnP's HTTP server (libsoup 3) leaves a kept-alive connection that the
// client closes in CLOSE-WAIT for good: under load the renderer runs out
// of descriptors. Closing every connection after its response avoids it.
void on_request_started(SoupServer *, SoupServerMessage *message, gpointer) {
    soup_message_headers_replace(soup_server_message_get_response_headers(message), "Connection",
                                 "close");
}
void on_query_variable(GUPnPService *service, const char *variable, GValue *value, gpointer data);

// Ends the wait of a delayed reply. kNoReply never gets here, because no timer is started for it.
gboolean on_held_timeout(gpointer data) {
    auto *reply = static_cast<HeldReply *>(data);
    Renderer::Impl *impl = reply->owner;
    // The source goes away through the return value, so its id is cleared; the reply leaves the
    // held list before it is answered and freed, so that teardown() cannot release it a second
    // time.
    reply->source = 0;
    impl->held.remove(reply);
    if (reply->fault.reply == Reply::kDelayedError)
        reply_error(reply->action, reply->fault.upnp_error);
    else
        perform_action(*impl, reply->action, std::nullopt);
    delete reply;
    return G_SOURCE_REMOVE;
}

// The first bytes of a SOAP reply: a status line, headers announcing a
// body much longer than what follows, and the start of that body.
std::string partial_reply() {
    // Content-Length promises 4096 bytes, but the text stops inside the first element of the body.
    // The connection then closes, and the client is left with a truncated response.
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nContent-Length: 4096\r\n"
           "Ext:\r\n\r\n<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
           "<s:Body><u:";
}

std::string malformed_reply(const std::string &action) {
    const std::string body = malformed_soap_body(action);
    // The length is that of the real body, so the response is complete as HTTP and only the SOAP
    // parser has something to object to.
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\nExt:\r\n\r\n" + body;
}

void on_action_invoked(GUPnPService *, GUPnPServiceAction *action, gpointer data) {
    auto *impl = static_cast<Renderer::Impl *>(data);
    const std::string name = gupnp_service_action_get_name(action);
    ++impl->invocations[name];
    const std::optional<Fault> fault = impl->faults.take(name);
    if (!fault) {
        perform_action(*impl, action, std::nullopt);
        return;
    }
    switch (fault->reply) {
    case Reply::kError: reply_error(action, fault->upnp_error); return;
    case Reply::kGarble: perform_action(*impl, action, fault); return;
    case Reply::kCut: reply_raw_and_close(action, partial_reply()); return;
    case Reply::kMalformed: reply_raw_and_close(action, malformed_reply(name)); return;
    case Reply::kEndlessTrailer: reply_endless_trailer(action); return;
    case Reply::kDelay:
    case Reply::kDelayedError:
    case Reply::kNoReply: {
        auto *reply = new HeldReply{impl, action, *fault, 0};
        if (fault->reply != Reply::kNoReply)
            reply->source = g_timeout_add(fault->delay_ms, on_held_timeout, reply);
        impl->held.push_back(reply);
        return;
    }
    }
}

// GUPnP asks here for the current values, among others for the first event of a new subscription.
// LastChange exists in more than one service, so the service pointer decides which text is meant;
// a variable that matches no case is answered with an empty string.
void on_query_variable(GUPnPService *service, const char *variable, GValue *value, gpointer data) {
    auto *impl = static_cast<Renderer::Impl *>(data);
    std::string text;
    const std::string name = variable;
    if (service == impl->service(Service::kAVTransport) && name == "LastChange")
        text = avt_lastchange(impl->transport_view());
    else if (service == impl->service(Service::kRenderingControl) && name == "LastChange")
        text = impl->quiet_rendering_control ? rcs_lastchange_without_values()
                                             : rcs_lastchange(impl->volume, impl->mute);
    else if (name == "SinkProtocolInfo")
        text = impl->sink_info;
    else if (service == impl->service(Service::kConnectionManager) && name == "LastChange")
        text = impl->sink_info;  // the Linkplay form: the sink list, plain
    else if (name == "CurrentConnectionIDs")
        text = "0";
    // The value arrives without a type and must be initialised before a string can be stored in
    // it.
    g_value_init(value, G_TYPE_STRING);
    g_value_set_string(value, text.c_str());
}

}  // namespace

// ---- Impl --------------------------------------------------------------

void Renderer::Impl::notify(Service which, const char *variable, const std::string &value) {
    GUPnPService *target = service(which);
    // The service pointer is null once teardown() has run, so events asked for after that are
    // dropped silently.
    if (!target || vanished) return;
    gupnp_service_notify(target, variable, G_TYPE_STRING, value.c_str(), nullptr);
}

// Both the query handler and notify_transport() build their LastChange from this view, so a first
// event and later ones describe the same stored state.
TransportView Renderer::Impl::transport_view() const {
    return TransportView{transport_state, TransportClock::format(clock.duration_seconds()), uri,
                         metadata};
}

void Renderer::Impl::notify_transport() {
    notify(Service::kAVTransport, "LastChange", avt_lastchange(transport_view()));
}

void Renderer::Impl::notify_volume() {
    notify(Service::kRenderingControl, "LastChange", rcs_lastchange(volume, mute));
}

void Renderer::Impl::release_held(HeldReply *reply) {
    // The timer holds a raw pointer to the reply, so it has to go before the delete; 0 means that
    // no timer was started.
    if (reply->source) g_source_remove(reply->source);
    // A renderer that goes away takes its open connections with it.
    reply_raw_and_close(reply->action, std::string());
    delete reply;
}

// Releases everything in dependency order: held replies while the context still exists, then
// services, root device and context. Each step resets what it released, so a second run, as when
// the destructor follows vanish(), finds nothing to do.
void Renderer::Impl::teardown() {
    if (frozen_listener >= 0) close(frozen_listener);
    frozen_listener = -1;
    // release_held() leaves the list itself alone, which keeps this loop valid; the dangling
    // pointers are cleared right after.
    for (HeldReply *reply : held) release_held(reply);
    held.clear();
    for (int i = 0; i < 3; ++i) {
        if (!services[i]) continue;
        // The handlers carry a raw pointer to this Impl. They are disconnected explicitly, since
        // another reference could keep the service alive beyond it.
        for (gulong id : handlers[i]) g_signal_handler_disconnect(services[i], id);
        handlers[i].clear();
        g_object_unref(services[i]);
        services[i] = nullptr;
    }
    if (root) {
        // Released while available, the SSDP group sends its byebyes at
        // once; made unavailable first, it would drop them unsent.
        g_object_unref(root);
        root = nullptr;
    }
    if (context) {
        g_object_unref(context);
        context = nullptr;
    }
    if (!description_file.empty()) {
        Workspace::get().forget(description_file);
        description_file.clear();
    }
}

// ---- Renderer ----------------------------------------------------------

Renderer::Renderer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Renderer::~Renderer() {
    if (impl_) impl_->teardown();
}

std::unique_ptr<Renderer> Renderer::start(const RendererOptions &options, std::string *error) {
    std::string why;
    if (!in_private_netns(&why)) {
        *error = "refusing to start a renderer: " + why;
        return nullptr;
    }
    Workspace &workspace = Workspace::get();
    if (!workspace.ready()) {
        *error = "cannot prepare the description folder";
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    impl->udn = options.udn.empty() ? made_up_udn() : options.udn;
    impl->sink_info = sink_protocol_info(options.sink_entries);
    impl->description_file = workspace.write_description(
        impl->udn, options.friendly_name, kScpdFiles[options.linkplay_eventing ? 3 : 2],
        options.description_quirks, error);
    if (impl->description_file.empty()) return nullptr;

    GError *gerror = nullptr;
    // GUPnP draws the HTTP port at random and does not retry when that
    // port is taken (by another renderer of the farm, or one in TIME_WAIT).
    for (int attempt = 0; attempt < 8 && !impl->context; ++attempt) {
        g_clear_error(&gerror);
        impl->context = gupnp_context_new_full(options.interface_name.c_str(), nullptr, 0,
                                               GSSDP_UDA_VERSION_1_0, &gerror);
    }
    if (!impl->context) {
        *error = std::string("no GUPnP context on ") + options.interface_name + ": " +
                 (gerror ? gerror->message : "unknown error");
        g_clear_error(&gerror);
        impl->teardown();
        return nullptr;
    }
    g_signal_connect(gupnp_context_get_server(impl->context), "request-started",
                     G_CALLBACK(on_request_started), nullptr);
    impl->root = gupnp_root_device_new(impl->context, impl->description_file.c_str(),
                                       workspace.dir().c_str(), &gerror);
    if (!impl->root) {
        *error = std::string("no root device: ") + (gerror ? gerror->message : "unknown error");
        g_clear_error(&gerror);
        impl->teardown();
        return nullptr;
    }
    if (!options.description_tail.empty()) {
        // GUPnP reads its own description strictly: the bytes after the root
        // join the file it serves once it has read it.
        char *text = nullptr;
        gsize length = 0;
        bool written = g_file_get_contents(impl->description_file.c_str(), &text, &length, nullptr);
        std::string served = written ? std::string(text, length) + options.description_tail : "";
        g_free(text);
        written = written && g_file_set_contents(impl->description_file.c_str(), served.data(),
                                                 static_cast<gssize>(served.size()), nullptr);
        if (!written) {
            *error = "cannot add the tail to " + impl->description_file;
            impl->teardown();
            return nullptr;
        }
    }
    for (int i = 0; i < 3; ++i) {
        GUPnPServiceInfo *info =
            gupnp_device_info_get_service(GUPNP_DEVICE_INFO(impl->root), kServiceTypes[i]);
        if (!info || !GUPNP_IS_SERVICE(info)) {
            if (info) g_object_unref(info);
            *error = std::string("description lacks ") + kServiceTypes[i];
            impl->teardown();
            return nullptr;
        }
        impl->services[i] = GUPNP_SERVICE(info);
        // GUPnP looks for a handler of the action's own detail; one
        // connected without detail is not found.
        for (const char *action : action_names(static_cast<Service>(i))) {
            const std::string signal = std::string("action-invoked::") + action;
            impl->handlers[i].push_back(
                g_signal_connect(info, signal.c_str(), G_CALLBACK(on_action_invoked), impl.get()));
        }
        impl->handlers[i].push_back(
            g_signal_connect(info, "query-variable", G_CALLBACK(on_query_variable), impl.get()));
    }
    GSSDPResourceGroup *group = gupnp_root_device_get_ssdp_resource_group(impl->root);
    gssdp_resource_group_set_max_age(group, options.max_age);
    // GSSDP spaces its messages 120 ms apart by default; a byebye for
    // every resource then takes seconds to go out.
    gssdp_resource_group_set_message_delay(group, 20);
    impl->location = gupnp_device_info_get_location(GUPNP_DEVICE_INFO(impl->root));
    serve_endless(*impl, workspace.dir());
    gupnp_root_device_set_available(impl->root, TRUE);
    return std::unique_ptr<Renderer>(new Renderer(std::move(impl)));
}

const std::string &Renderer::udn() const { return impl_->udn; }
const std::string &Renderer::friendly_name() const { return impl_->options.friendly_name; }
const std::string &Renderer::location() const { return impl_->location; }

void Renderer::inject(const std::string &action, unsigned count, const Fault &fault) {
    impl_->faults.add(action, count, fault);
}
// Ends the quiet mode too, but leaves replies already held as they are: those run out by their
// timer or wait for teardown().
void Renderer::clear_faults() {
    impl_->faults.clear();
    impl_->quiet_rendering_control = false;
}

// Changes the answer to a LastChange query; notify_volume() sends the values regardless.
void Renderer::set_quiet_rendering_control(bool quiet) { impl_->quiet_rendering_control = quiet; }

// Sends the value without storing it, so a later query still answers from the stored state.
void Renderer::emit(Service service, const std::string &variable, const std::string &value) {
    impl_->notify(service, variable.c_str(), value);
}

// The service selects both the variable and the kind of text to spoil. The stored state stays
// intact, so a normal event can follow.
void Renderer::emit_garbled(Service service, Garble garble, size_t size) {
    switch (service) {
    case Service::kAVTransport:
        impl_->notify(service, "LastChange", garbled_text(garble, TextRole::kAvtLastChange, size));
        break;
    case Service::kRenderingControl:
        impl_->notify(service, "LastChange", garbled_text(garble, TextRole::kRcsLastChange, size));
        break;
    case Service::kConnectionManager:
        impl_->notify(service, "SinkProtocolInfo",
                      garbled_text(garble, TextRole::kProtocolInfo, size));
        break;
    }
}

void Renderer::emit_transport() { impl_->notify_transport(); }

void Renderer::set_transport_state(const std::string &state) {
    // Stored first, because the event text is built from the stored state.
    impl_->transport_state = state;
    impl_->notify_transport();
}
void Renderer::emit_volume() { impl_->notify_volume(); }

void Renderer::set_sink_entries(size_t entries) {
    // Kept as well as sent, so that later queries report the new list.
    impl_->sink_info = sink_protocol_info(entries);
    impl_->notify(Service::kConnectionManager, "SinkProtocolInfo", impl_->sink_info);
}

// Withdraws the announcement only: context, services and state remain, and announce() can bring
// the renderer back, unlike after vanish().
void Renderer::byebye() {
    if (impl_->root && !impl_->vanished) gupnp_root_device_set_available(impl_->root, FALSE);
}

void Renderer::announce() {
    if (impl_->root && !impl_->vanished) gupnp_root_device_set_available(impl_->root, TRUE);
}

void Renderer::vanish() {
    if (impl_->vanished || !impl_->context) return;
    // A passive client sends nothing, byebye included.
    g_object_set(impl_->context, "active", FALSE, nullptr);
    // Nothing resets this flag, so byebye(), announce(), freeze() and every event do nothing from
    // here on.
    impl_->vanished = true;
    impl_->teardown();
}

bool Renderer::vanished() const { return impl_->vanished; }

// Swaps the HTTP server for a bare listening socket on the same address and port that nobody
// accepts from. The kernel still completes a handshake, so a client can connect and then waits for
// an answer that does not come.
void Renderer::freeze() {
    if (impl_->vanished || !impl_->context || impl_->frozen_listener >= 0) return;
    // Read before the disconnect below, which closes the server's listeners.
    const guint port = gupnp_context_get_port(impl_->context);
    soup_server_disconnect(gupnp_context_get_server(impl_->context));
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    // Connections the server just closed may linger in TIME_WAIT on this port; without this option
    // they could make the bind fail.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, gssdp_client_get_host_ip(GSSDP_CLIENT(impl_->context)), &address.sin_addr);
    // The backlog of 0 keeps the queue as short as the kernel allows, so further clients already
    // stall while connecting.
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(fd, 0) != 0) {
        close(fd);
        return;
    }
    // Holding the descriptor keeps the port occupied until teardown() closes it, and makes a
    // second freeze() return early.
    impl_->frozen_listener = fd;
}

void Renderer::thaw() {
    if (impl_->vanished || !impl_->context || impl_->frozen_listener < 0) return;
    close(impl_->frozen_listener);
    impl_->frozen_listener = -1;
    GSocketAddress *address = g_inet_socket_address_new_from_string(
        gssdp_client_get_host_ip(GSSDP_CLIENT(impl_->context)),
        gupnp_context_get_port(impl_->context));
    GError *error = nullptr;
    if (!soup_server_listen(gupnp_context_get_server(impl_->context), address,
                            static_cast<SoupServerListenOptions>(0), &error))
        g_clear_error(&error);
    g_object_unref(address);
}

unsigned Renderer::invocations(const std::string &action) const {
    const auto it = impl_->invocations.find(action);
    return it == impl_->invocations.end() ? 0 : it->second;
}
const std::map<std::string, unsigned> &Renderer::all_invocations() const {
    return impl_->invocations;
}
size_t Renderer::held_replies() const { return impl_->held.size(); }
std::string Renderer::transport_state() const { return impl_->transport_state; }
unsigned Renderer::volume() const { return impl_->volume; }
bool Renderer::mute() const { return impl_->mute; }
std::string Renderer::uri() const { return impl_->uri; }
std::string Renderer::metadata() const { return impl_->metadata; }
std::vector<EndlessRead> Renderer::endless_reads() const { return *impl_->endless_reads; }

}  // namespace rcsim
