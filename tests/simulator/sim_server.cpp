/*
 * The simulated media server of sim_server.h: its description and SCPD in
 * a folder of its own, the GUPnP context and root device, and the
 * ContentDirectory's answers in each hostile mode. Browse pages are made
 * from the request (StartingIndex, RequestedCount), the way a server that
 * generates its listing does.
 */
#include "sim_server.h"

#include <glib/gstdio.h>
#include <libgupnp/gupnp.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <list>
#include <map>
#include <string>

#include "sim_netns_guard.h"
#include "sim_renderer_impl.h"
#include "sim_text.h"

#ifndef RCSIM_XML_DIR
#error "RCSIM_XML_DIR names the folder of the simulator's XML files"
#endif

namespace rcsim {

namespace {

constexpr const char kContentDirectory[] = "urn:schemas-upnp-org:service:ContentDirectory:1";
constexpr const char *kActions[] = {"Browse", "Search", "GetSearchCapabilities",
                                    "GetSortCapabilities", "GetSystemUpdateID"};
constexpr unsigned kTruthfulTracks = 3;
constexpr unsigned kBillion = 1000000000u;
// A hostile page holds this many objects whatever was asked for.
constexpr unsigned kHostilePage = 1000;
constexpr size_t kHugeBytes = size_t(8) << 20;
constexpr size_t kDeepLevels = 100000;

const char kOpen[] = "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
                     "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                     "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">";
const char kClose[] = "</DIDL-Lite>";

std::string made_up_udn() {
    static std::atomic<unsigned> serial{0};
    char text[64];
    std::snprintf(text, sizeof text, "uuid:5e1a7ed0-5e1a-4000-8000-%06x%06x",
                  static_cast<unsigned>(getpid()) & 0xffffff, ++serial & 0xffffff);
    return text;
}

bool copy_file(const std::string &from, const std::string &to, std::string *error) {
    char *text = nullptr;
    gsize length = 0;
    const bool ok = g_file_get_contents(from.c_str(), &text, &length, nullptr) &&
                    g_file_set_contents(to.c_str(), text, static_cast<gssize>(length), nullptr);
    g_free(text);
    if (!ok) *error = "cannot copy " + from;
    return ok;
}

void replace_all(std::string &text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string track(unsigned n, const std::string &title) {
    const std::string id = "t" + std::to_string(n);
    return "<item id=\"" + id + "\" parentID=\"c\" restricted=\"1\"><dc:title>" +
           xml_escape(title) +
           "</dc:title><upnp:class>object.item.audioItem.musicTrack</upnp:class>"
           "<res protocolInfo=\"http-get:*:audio/x-wav:*\">http://127.0.0.1:9/" +
           id + ".wav</res></item>";
}

std::string container(const char *id, const char *parent, const char *title, unsigned count) {
    return std::string("<container id=\"") + id + "\" parentID=\"" + parent +
           "\" restricted=\"1\" childCount=\"" + std::to_string(count) + "\"><dc:title>" + title +
           "</dc:title><upnp:class>object.container.album.musicAlbum</upnp:class></container>";
}

}  // namespace

struct MediaServer::Impl {
    ServerOptions options;
    std::string udn;
    std::string dir;
    GUPnPContext *context = nullptr;
    GUPnPRootDevice *root = nullptr;
    GUPnPService *service = nullptr;
    std::vector<gulong> handlers;
    std::list<GUPnPServiceAction *> held;
    std::map<std::string, unsigned> browses;
    unsigned browse_total = 0;
    unsigned largest_request = 0;

    unsigned claimed_children() const {
        switch (options.hostile) {
        case Hostile::kBillionMatches: return kBillion;
        case Hostile::kEndless: return 0;
        default: return kTruthfulTracks;
        }
    }

    // The children of "c" from `start`, `count` of them asked for: the
    // document, how many it holds and the total it claims.
    std::string children(unsigned start, unsigned count, unsigned *returned, unsigned *total) {
        std::string body;
        *total = claimed_children();
        switch (options.hostile) {
        case Hostile::kBillionMatches:
            for (unsigned i = 0; i < kHostilePage; ++i) body += track(start + i, "Track");
            *returned = kHostilePage;
            break;
        case Hostile::kEndless:
            body = track(start, "Track " + std::to_string(start));
            *returned = 1;
            break;
        case Hostile::kHugeResult:
            body = track(start, std::string(kHugeBytes, 'x'));
            *returned = 1;
            break;
        case Hostile::kDeepResult: {
            body = "<item id=\"deep\" parentID=\"c\"><dc:title>Deep</dc:title>";
            body.reserve(kDeepLevels * 7);
            for (size_t i = 0; i < kDeepLevels; ++i) body += "<x>";
            for (size_t i = 0; i < kDeepLevels; ++i) body += "</x>";
            body += "</item>";
            *returned = 1;
            break;
        }
        default:
            *returned = 0;
            for (unsigned i = start; i < kTruthfulTracks && *returned < (count ? count : 1000);
                 ++i, ++*returned)
                body += track(i, "Track " + std::to_string(i) + " & <Zürich>");
        }
        return body;
    }

    void browse(GUPnPServiceAction *action) {
        gchar *object_id = nullptr, *flag = nullptr;
        guint start = 0, count = 0;
        gupnp_service_action_get(action, "ObjectID", G_TYPE_STRING, &object_id, "BrowseFlag",
                                 G_TYPE_STRING, &flag, "StartingIndex", G_TYPE_UINT, &start,
                                 "RequestedCount", G_TYPE_UINT, &count, nullptr);
        const std::string id = object_id ? object_id : "";
        const bool metadata = flag && std::string(flag) == "BrowseMetadata";
        g_free(object_id);
        g_free(flag);
        ++browses[id];
        ++browse_total;
        if (count > largest_request) largest_request = count;
        if (options.hostile == Hostile::kSilent) {
            held.push_back(action);
            return;
        }
        std::string body;
        unsigned returned = 1, total = 1;
        if (metadata && id == "0") {
            body = container("0", "-1", "Root", 1);
        } else if (metadata && id == "c") {
            body = container("c", "0", "Album &amp; Co", claimed_children());
        } else if (!metadata && id == "0") {
            body = container("c", "0", "Album &amp; Co", claimed_children());
        } else if (!metadata && id == "c") {
            body = children(start, count, &returned, &total);
        } else {
            reply_error(action, 701);
            return;
        }
        const std::string result = kOpen + body + kClose;
        gupnp_service_action_set(action, "Result", G_TYPE_STRING, result.c_str(), "NumberReturned",
                                 G_TYPE_UINT, returned, "TotalMatches", G_TYPE_UINT, total,
                                 "UpdateID", G_TYPE_UINT, 1u, nullptr);
        gupnp_service_action_return_success(action);
    }

    void teardown() {
        for (GUPnPServiceAction *action : held) reply_raw_and_close(action, std::string());
        held.clear();
        if (service) {
            for (gulong id : handlers) g_signal_handler_disconnect(service, id);
            g_object_unref(service);
            service = nullptr;
        }
        if (root) g_object_unref(root);
        root = nullptr;
        if (context) g_object_unref(context);
        context = nullptr;
        if (!dir.empty()) {
            for (const char *file : {"/ContentDirectory.xml", "/MediaServer.xml"})
                g_unlink((dir + file).c_str());
            g_rmdir(dir.c_str());
            dir.clear();
        }
    }
};

namespace {

void on_action(GUPnPService *, GUPnPServiceAction *action, gpointer data) {
    auto *impl = static_cast<MediaServer::Impl *>(data);
    const std::string name = gupnp_service_action_get_name(action);
    if (name == "Browse") {
        impl->browse(action);
    } else if (name == "GetSystemUpdateID") {
        gupnp_service_action_set(action, "Id", G_TYPE_UINT, 1u, nullptr);
        gupnp_service_action_return_success(action);
    } else if (name == "GetSearchCapabilities" || name == "GetSortCapabilities") {
        gupnp_service_action_set(action, name == "GetSortCapabilities" ? "SortCaps" : "SearchCaps",
                                 G_TYPE_STRING, "dc:title", nullptr);
        gupnp_service_action_return_success(action);
    } else {
        reply_error(action, 708);
    }
}

void on_query(GUPnPService *, const char *variable, GValue *value, gpointer) {
    g_value_init(value, G_TYPE_STRING);
    g_value_set_string(value, std::string(variable) == "SystemUpdateID" ? "1" : "");
}

// Closes every connection after its response (see sim_renderer.cpp).
void on_request_started(SoupServer *, SoupServerMessage *message, gpointer) {
    soup_message_headers_replace(soup_server_message_get_response_headers(message), "Connection",
                                 "close");
}

}  // namespace

MediaServer::MediaServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MediaServer::~MediaServer() {
    if (impl_) impl_->teardown();
}

std::unique_ptr<MediaServer> MediaServer::start(const ServerOptions &options, std::string *error) {
    std::string why;
    if (!in_private_netns(&why)) {
        *error = "refusing to start a media server: " + why;
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    impl->udn = options.udn.empty() ? made_up_udn() : options.udn;
    char *dir = g_dir_make_tmp("rcsim-server-XXXXXX", nullptr);
    if (!dir) {
        *error = "cannot make the server's folder";
        return nullptr;
    }
    impl->dir = dir;
    g_free(dir);
    char *text = nullptr;
    const std::string from = std::string(RCSIM_XML_DIR) + "/MediaServer.xml.in";
    if (!copy_file(std::string(RCSIM_XML_DIR) + "/ContentDirectory.xml",
                   impl->dir + "/ContentDirectory.xml", error) ||
        !g_file_get_contents(from.c_str(), &text, nullptr, nullptr)) {
        if (error->empty()) *error = "cannot read " + from;
        impl->teardown();
        return nullptr;
    }
    std::string description = text;
    g_free(text);
    replace_all(description, "@UDN@", xml_escape(impl->udn));
    replace_all(description, "@FRIENDLY_NAME@", xml_escape(options.friendly_name));
    replace_all(description, "@TAG@", "s");
    const std::string file = impl->dir + "/MediaServer.xml";
    if (!g_file_set_contents(file.c_str(), description.c_str(),
                             static_cast<gssize>(description.size()), nullptr)) {
        *error = "cannot write " + file;
        impl->teardown();
        return nullptr;
    }
    GError *gerror = nullptr;
    for (int attempt = 0; attempt < 8 && !impl->context; ++attempt) {
        g_clear_error(&gerror);
        impl->context = gupnp_context_new_full(options.interface_name.c_str(), nullptr, 0,
                                               GSSDP_UDA_VERSION_1_0, &gerror);
    }
    if (impl->context)
        impl->root = gupnp_root_device_new(impl->context, file.c_str(), impl->dir.c_str(), &gerror);
    if (!impl->root) {
        *error = std::string("no server device: ") + (gerror ? gerror->message : "unknown error");
        g_clear_error(&gerror);
        impl->teardown();
        return nullptr;
    }
    g_signal_connect(gupnp_context_get_server(impl->context), "request-started",
                     G_CALLBACK(on_request_started), nullptr);
    GUPnPServiceInfo *info =
        gupnp_device_info_get_service(GUPNP_DEVICE_INFO(impl->root), kContentDirectory);
    if (!info || !GUPNP_IS_SERVICE(info)) {
        if (info) g_object_unref(info);
        *error = "the description lacks a ContentDirectory";
        impl->teardown();
        return nullptr;
    }
    impl->service = GUPNP_SERVICE(info);
    for (const char *action : kActions) {
        const std::string signal = std::string("action-invoked::") + action;
        impl->handlers.push_back(
            g_signal_connect(info, signal.c_str(), G_CALLBACK(on_action), impl.get()));
    }
    impl->handlers.push_back(
        g_signal_connect(info, "query-variable", G_CALLBACK(on_query), impl.get()));
    GSSDPResourceGroup *group = gupnp_root_device_get_ssdp_resource_group(impl->root);
    gssdp_resource_group_set_message_delay(group, 20);
    gupnp_root_device_set_available(impl->root, TRUE);
    return std::unique_ptr<MediaServer>(new MediaServer(std::move(impl)));
}

const std::string &MediaServer::udn() const { return impl_->udn; }

unsigned MediaServer::browses(const std::string &object_id) const {
    if (object_id.empty()) return impl_->browse_total;
    const auto it = impl_->browses.find(object_id);
    return it == impl_->browses.end() ? 0 : it->second;
}

unsigned MediaServer::largest_request() const { return impl_->largest_request; }

}  // namespace rcsim
