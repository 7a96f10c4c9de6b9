/*
 * Two things done to a TCP socket below GIO: how many bytes it has taken
 * from the network so far, as the kernel counts them, and breaking its
 * connection off while its descriptor stays open. Apart from the rest of
 * the adapter because the kernel's struct tcp_info (which has the count)
 * and the C library's (which lacks it) cannot share a file.
 */
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace gupnp_adapter {

uint64_t tcp_bytes_received(int fd) {
    tcp_info info;
    std::memset(&info, 0, sizeof info);
    socklen_t length = sizeof info;
    if (fd < 0 || getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return 0;
    // Kernels before 4.1 fill in less and have no count: only the
    // deadline bounds a read there.
    if (length < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
        return 0;
    return info.tcpi_bytes_received;
}

// Disconnecting a TCP socket (connect to AF_UNSPEC) drops what it holds,
// answers the peer with a reset and leaves the descriptor open: whoever
// reads it next gets an error, and no other socket can take its number
// while the reader still polls it, as after close(). shutdown() would not
// do: a socket shut for reading goes on taking what the peer sends.
void tcp_abort(int fd) {
    if (fd < 0) return;
    sockaddr unspecified;
    std::memset(&unspecified, 0, sizeof unspecified);
    unspecified.sa_family = AF_UNSPEC;
    (void)connect(fd, &unspecified, sizeof unspecified);
}

}  // namespace gupnp_adapter
