/*
 * Reading a SOAP action's reply: the out-arguments of a success, the UPnP
 * error code of a fault. The walk from Envelope to the response element is
 * the one UPnP stacks take (an optional Header, then Body, then its first
 * element), with elements found by local name, so a reply whose prefixes
 * are odd or undeclared reads like any other. Bounded by the tree's limits
 * (soap_limits()); nothing in a reply is fetched or expanded.
 */
#ifndef RC_SOAP_REPLY_H
#define RC_SOAP_REPLY_H

#include <string>
#include <string_view>
#include <vector>

#include "xml_tree.h"

namespace rcsoap {

// No usable reply: neither a success nor a fault with a UPnP error code.
constexpr int kUnreadable = -1;

// What a reply body may hold: up to the HTTP client's bound on bodies.
rcxml::Limits soap_limits();

struct ReplyValue {
    std::string name;
    std::string text;  // plain text, as the renderer meant it (unescaped)
};

// The outcome of a reply with this HTTP status: 0 with the out-arguments
// of `out_names` that the reply holds (in that order; one missing is left
// out), the fault's UPnP error code (1 to 999) for a 500, or kUnreadable.
// A body that is not UTF-8 where it should be is still read: its stray
// bytes (those that begin no valid sequence) reach the values as they
// stood, for the reader of a value to deal with, rather than lose the
// reply.
int read_reply(int status, std::string_view body, const std::vector<std::string> &out_names,
               std::vector<ReplyValue> *values);

}  // namespace rcsoap

#endif
