/*
 * Reading what the kernel's route netlink socket says: whether a batch of
 * messages tells of a change to links or IPv4 addresses, so that the list
 * of interfaces is to be read again. Plain code on bytes: the batch may be
 * cut short, misaligned or made up; it is walked within its size, one
 * header at a time, and nothing of it is kept.
 */
#ifndef RC_NET_NETLINK_EVENTS_H
#define RC_NET_NETLINK_EVENTS_H

#include <cstddef>

namespace rcnet {

// True when any whole message of the batch is a new or deleted link, or a
// new or deleted IPv4 address (IPv6 address churn is no concern of an
// IPv4 stack). A header that claims more than the batch holds ends it.
bool netlink_wants_rescan(const void *data, size_t size);

}  // namespace rcnet

#endif
