/*
 * Error names, from the library's table (rendercli_strerror). 7xx codes are
 * per service: 701 is "Transition not available" from AVTransport but
 * "Invalid Name" from RenderingControl, so those two are kept here.
 */
#include "upnp_error_names.h"

#include "rendercli.h"

namespace renderctl {
namespace {

struct Named {
    int code;
    std::string_view name;
};

// The only codes whose meaning differs by service: RenderingControl's own
// 7xx. Every other text is the library's (rendercli_strerror).
constexpr Named kRenderingControl[] = {
    {701, "Invalid Name"},
    {702, "Invalid InstanceID"},
};

// library_text() compares the library's reply with this text, so the two must match exactly, or
// the fallback would be shown as if it were a name.
constexpr std::string_view kUnknown = "unknown error";

// An empty result means that the library has no name for the code, which lets describe_error()
// fall back to the bare number.
std::string_view library_text(int code) {
    std::string_view text = rendercli_strerror(code);
    return text == kUnknown ? std::string_view() : text;
}

struct OperationLabel {
    int operation;
    std::string_view label;
    Service service;
};

// One row per operation, keyed by the positive code. The service in the row decides how a 7xx
// error of that operation is read.
constexpr OperationLabel kOperations[] = {
    {RENDERCLI_OP_SET_URL, "set the media URI", Service::AVTransport},
    {RENDERCLI_OP_PLAY, "play", Service::AVTransport},
    {RENDERCLI_OP_STOP, "stop", Service::AVTransport},
    {RENDERCLI_OP_PAUSE, "pause", Service::AVTransport},
    {RENDERCLI_OP_SET_VOLUME, "set the volume", Service::RenderingControl},
    {RENDERCLI_OP_GET_VOLUME, "read the volume", Service::RenderingControl},
    {RENDERCLI_OP_SEEK, "seek", Service::AVTransport},
    {RENDERCLI_OP_GET_MEDIA_INFO, "read the media information", Service::AVTransport},
    {RENDERCLI_OP_SET_MUTE, "set the mute state", Service::RenderingControl},
    {RENDERCLI_OP_GET_MUTE, "read the mute state", Service::RenderingControl},
    {RENDERCLI_OP_GET_TRANSPORT_STATE, "read the transport state", Service::AVTransport},
};

const OperationLabel *operation(int op) {
    // A failed response carries the negated code, so both signs must reach the same row.
    if (op < 0) op = -op;
    for (const auto &o : kOperations)
        if (o.operation == op) return &o;
    return nullptr;
}

}  // namespace

// An unlisted operation counts as AVTransport, which sends its error codes to the library's table.
Service service_of_operation(int op) {
    const OperationLabel *o = operation(op);
    return o ? o->service : Service::AVTransport;
}

std::string_view upnp_error_name(int code, Service service) {
    if (code <= 0) return {};
    // A RenderingControl 7xx code missing from the small table gets no name rather than the
    // library's text, which would describe another service's error. 714 therefore stays "UPnP
    // error 714" here.
    if (code >= 700 && code < 800 && service == Service::RenderingControl) {
        for (const auto &n : kRenderingControl)
            if (n.code == code) return n.name;
        return {};
    }
    return library_text(code);
}

std::string describe_error(int error, Service service) {
    if (error > 0) {
        std::string s = "UPnP error " + std::to_string(error);
        std::string_view name = upnp_error_name(error, service);
        if (!name.empty()) s += " (" + std::string(name) + ")";
        return s;
    }
    if (error == 0) return "no error value";
    // The library's and the stack's own codes: text, then name and number
    // ("connection failed or reply unreadable (RENDERCLI_APP_E_TRANSPORT,
    // -1002)"), so the message can be looked up in the headers.
    std::string_view name = library_text(error);
    if (!name.empty())
        return std::string(name) + " (" + rendercli_err_name(error) + ", " + std::to_string(error) +
               ")";
    return "error " + std::to_string(error);
}

std::string_view operation_label(int op) {
    const OperationLabel *o = operation(op);
    return o ? o->label : std::string_view("the operation");
}

}  // namespace renderctl
