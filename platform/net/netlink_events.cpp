/*
 * The route netlink batch reader (see netlink_events.h). Headers are
 * copied out rather than cast in place: the bytes need not be aligned.
 */
#include "netlink_events.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>

namespace rcnet {

namespace {

constexpr size_t align4(size_t n) { return (n + 3u) & ~size_t{3}; }

bool is_ipv4_address(const unsigned char *payload, size_t size) {
    ifaddrmsg a;
    if (size < sizeof a) return false;
    std::memcpy(&a, payload, sizeof a);
    return a.ifa_family == AF_INET;
}

}  // namespace

bool netlink_wants_rescan(const void *data, size_t size) {
    const auto *bytes = static_cast<const unsigned char *>(data);
    size_t at = 0;
    bool wanted = false;
    while (size - at >= sizeof(nlmsghdr)) {
        nlmsghdr h;
        std::memcpy(&h, bytes + at, sizeof h);
        if (h.nlmsg_len < sizeof h || h.nlmsg_len > size - at) break;
        const unsigned char *payload = bytes + at + sizeof h;
        const size_t payload_size = h.nlmsg_len - sizeof h;
        switch (h.nlmsg_type) {
        case RTM_NEWLINK:
        case RTM_DELLINK: wanted = true; break;
        case RTM_NEWADDR:
        case RTM_DELADDR: wanted = wanted || is_ipv4_address(payload, payload_size); break;
        default: break;  // NLMSG_DONE, errors, no-ops: nothing changed
        }
        at += align4(h.nlmsg_len);
        if (at >= size) break;
    }
    return wanted;
}

}  // namespace rcnet
