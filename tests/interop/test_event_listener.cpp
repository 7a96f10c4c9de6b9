/*
 * The adapter's own accepting of the connections of an HTTP server (the one
 * every renderer's NOTIFY arrives at): the server keeps its address and
 * answers as before, and every connection's socket is released once the
 * connection is over, whether the client asked to close it or simply went
 * away from an idle keep-alive connection. Each accepted socket carries a
 * weak reference that counts its release, so the test sees the sockets
 * themselves, not the memory they take.
 *
 * Runs in a network namespace of its own (loopback only).
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "gupnp_adapter.h"
#include "interop_harness.h"

using namespace interop;

namespace {

int g_requests = 0;
int g_sockets_seen = 0;
int g_sockets_released = 0;
GQuark seen_quark() { return g_quark_from_static_string("test-event-listener-seen"); }

void on_released(gpointer, GObject *) { g_sockets_released++; }

void handler(SoupServer *, SoupServerMessage *msg, const char *, GHashTable *, gpointer) {
    g_requests++;
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
}

// Every socket the adapter's service accepts is counted and watched: an
// emission hook sees the "incoming" connection before any handler does.
gboolean on_incoming_emitted(GSignalInvocationHint *, guint n, const GValue *params, gpointer) {
    if (n < 2) return TRUE;
    auto *conn = G_SOCKET_CONNECTION(g_value_get_object(&params[1]));
    GSocket *sock = conn ? g_socket_connection_get_socket(conn) : nullptr;
    if (!sock || g_object_get_qdata(G_OBJECT(sock), seen_quark())) return TRUE;
    g_object_set_qdata(G_OBJECT(sock), seen_quark(), GINT_TO_POINTER(1));
    g_sockets_seen++;
    g_object_weak_ref(G_OBJECT(sock), on_released, nullptr);
    return TRUE;  // stay installed
}

struct served {
    SoupServer *server = nullptr;
    guint16 port = 0;
};

served listening_server() {
    served s;
    s.server = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(s.server, nullptr, handler, nullptr, nullptr);
    GSocketAddress *addr = g_inet_socket_address_new_from_string("127.0.0.1", 0);
    GError *error = nullptr;
    EXPECT_TRUE(soup_server_listen(s.server, addr, SoupServerListenOptions(0), &error))
        << (error ? error->message : "");
    g_clear_error(&error);
    g_object_unref(addr);
    GSList *uris = soup_server_get_uris(s.server);
    if (uris) s.port = guint16(g_uri_get_port(static_cast<GUri *>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    return s;
}

// One request per connection from a thread of its own; the main loop serves.
// `ask_close` sends "Connection: close"; otherwise the client leaves after
// the response, from an idle keep-alive connection. Returns the number of
// "200" responses.
int run_clients(guint16 port, int connections, bool ask_close) {
    std::atomic<bool> done{false};
    std::atomic<int> ok{0};
    std::thread client([&] {
        for (int i = 0; i < connections; i++) {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(port);
            sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
                if (fd >= 0) close(fd);
                continue;
            }
            std::string req = "NOTIFY /event HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n";
            req += ask_close ? "Connection: close\r\n\r\n" : "\r\n";
            if (send(fd, req.data(), req.size(), 0) == ssize_t(req.size())) {
                std::string reply;
                char buf[512];
                ssize_t n;
                while (reply.find("\r\n\r\n") == std::string::npos &&
                       (n = recv(fd, buf, sizeof buf, 0)) > 0)
                    reply.append(buf, size_t(n));
                if (reply.rfind("HTTP/1.1 200", 0) == 0) ok++;
            }
            close(fd);
        }
        done = true;
    });
    spin_until([&] { return done.load(); }, 60000);
    client.join();
    return ok;
}

class EventListener : public ::testing::Test {
protected:
    void SetUp() override { g_requests = g_sockets_seen = g_sockets_released = 0; }
};

TEST_F(EventListener, EverySocketIsReleasedWithItsConnection) {
    served s = listening_server();
    ASSERT_NE(s.port, 0);
    GSocketService *service = gupnp_adapter::accept_for_server(s.server);
    ASSERT_NE(service, nullptr);
    guint incoming = g_signal_lookup("incoming", G_TYPE_SOCKET_SERVICE);
    gulong hook = g_signal_add_emission_hook(incoming, 0, on_incoming_emitted, nullptr, nullptr);
    GSList *own = soup_server_get_listeners(s.server);
    EXPECT_EQ(own, nullptr) << "the server's own listener is still there";
    g_slist_free(own);

    constexpr int kEach = 100;
    for (bool ask_close : {true, false}) {
        SCOPED_TRACE(ask_close ? "Connection: close" : "idle keep-alive left by the client");
        int requests = g_requests, seen = g_sockets_seen, released = g_sockets_released;
        // Same port as before the takeover: the URL handed out stays right.
        EXPECT_EQ(run_clients(s.port, kEach, ask_close), kEach);
        EXPECT_EQ(g_requests - requests, kEach);
        EXPECT_EQ(g_sockets_seen - seen, kEach);
        EXPECT_TRUE(spin_until([&] { return g_sockets_released - released == kEach; }, 5000))
            << g_sockets_released - released << " of " << kEach << " sockets released";
    }

    g_signal_remove_emission_hook(incoming, hook);
    gupnp_adapter::stop_accepting(service);
    // Stopped: nothing listens on the port any more.
    EXPECT_EQ(run_clients(s.port, 1, true), 0);
    g_object_unref(s.server);
}

TEST_F(EventListener, ServerWithoutListenerIsLeftAlone) {
    SoupServer *server = soup_server_new(nullptr, nullptr);
    EXPECT_EQ(gupnp_adapter::accept_for_server(server), nullptr);
    g_object_unref(server);
}

}  // namespace
