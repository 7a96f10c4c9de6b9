/*
 * The event port's listening sockets: one TCP socket per network, bound to
 * our address there on a port the kernel picks, served by the event port
 * (notify_connections.cpp). The subscriptions' callback URLs name that
 * address and port, so a renderer's NOTIFY reaches it on the network the
 * renderer was found on, and nothing of the port is reachable from the
 * others.

 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "gupnp_adapter.h"

namespace gupnp_adapter {

namespace {

constexpr int kBacklog = 64;

}  // namespace

int listen_on(const char *address, unsigned *port) {
    in_addr a{};
    if (!address || inet_pton(AF_INET, address, &a) != 1) return -1;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = a;
    socklen_t len = sizeof sa;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(fd, kBacklog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(sa.sin_port);
    return fd;
}

void *open_event_port(const char *address, unsigned *port) {
    unsigned bound = 0;
    const int fd = listen_on(address, &bound);
    if (fd < 0) return nullptr;
    void *reader = read_notifies_on(fd);
    if (!reader) return nullptr;  // the descriptor went with it
    *port = bound;
    return reader;
}

}  // namespace gupnp_adapter
