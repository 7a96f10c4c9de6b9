/*
 * Names of the error values an outcome can carry: UPnP errors (the common
 * 4xx/5xx/6xx ones and the AVTransport and RenderingControl 7xx ones, which
 * mean different things per service), the library's result codes and the
 * stack adapter's own failures.
 */
#ifndef RENDERCTL_UPNP_ERROR_NAMES_H
#define RENDERCTL_UPNP_ERROR_NAMES_H

#include <string>
#include <string_view>

namespace renderctl {

enum class Service { AVTransport, RenderingControl };

// The service whose action an operation code (RENDERCLI_OP_*, either sign)
// sends.
Service service_of_operation(int operation);

// The name of a UPnP error code for that service, or empty.
std::string_view upnp_error_name(int code, Service service);

// A sentence fragment for any error value: "UPnP error 714 (Illegal
// MIME-type)", "no reply within the action timeout", ...
std::string describe_error(int error, Service service);

// What an operation does, for messages: "set the media URI", "play", ...
std::string_view operation_label(int operation);

}  // namespace renderctl

#endif
