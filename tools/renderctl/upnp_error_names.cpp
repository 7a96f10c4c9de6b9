/*
 * Tables of error names. 7xx codes are per service: 701 is "Transition not
 * available" from AVTransport but "Invalid Name" from RenderingControl.
 */
#include "upnp_error_names.h"

#include "rendercli.h"
#include "upnpapi_gupnp.h"

namespace renderctl {
namespace {

struct Named {
    int code;
    std::string_view name;
};

constexpr Named kCommon[] = {
    {401, "Invalid Action"},
    {402, "Invalid Args"},
    {403, "Out of Sync"},
    {501, "Action Failed"},
    {600, "Argument Value Invalid"},
    {601, "Argument Value Out of Range"},
    {602, "Optional Action Not Implemented"},
    {603, "Out of Memory"},
    {604, "Human Intervention Required"},
    {605, "String Argument Too Long"},
    {606, "Action not authorized"},
    {607, "Signature failure"},
    {608, "Signature missing"},
    {609, "Not encrypted"},
    {610, "Invalid sequence"},
    {611, "Invalid control URL"},
    {612, "No such session"},
};

constexpr Named kAVTransport[] = {
    {701, "Transition not available"},
    {702, "No contents"},
    {703, "Read error"},
    {704, "Format not supported for playback"},
    {705, "Transport is locked"},
    {706, "Write error"},
    {707, "Media is protected or not writable"},
    {708, "Format not supported for recording"},
    {709, "Media is full"},
    {710, "Seek mode not supported"},
    {711, "Illegal seek target"},
    {712, "Play mode not supported"},
    {713, "Record quality not supported"},
    {714, "Illegal MIME-type"},
    {715, "Content 'BUSY'"},
    {716, "Resource not found"},
    {717, "Play speed not supported"},
    {718, "Invalid InstanceID"},
};

constexpr Named kRenderingControl[] = {
    {701, "Invalid Name"},
    {702, "Invalid InstanceID"},
};

constexpr Named kLocal[] = {
    {RENDERCLI_E_NORENDERER, "the library has no such renderer"},
    {RENDERCLI_E_REQUEST, "the library refused the request"},
    {RENDERCLI_E_FAILED, "the action could not be sent"},
    {RENDERCLI_E_NOVALUE, "the reply held no value"},
    {UPNPAPI_GUPNP_E_TIMEOUT, "no reply within the action timeout"},
    {UPNPAPI_GUPNP_E_TRANSPORT, "the connection failed or the reply was unreadable"},
    {UPNPAPI_GUPNP_E_CANCELLED, "cancelled: the renderer went away or the stack stopped"},
};

template <size_t N>
std::string_view lookup(const Named (&table)[N], int code)
{
    for (const auto &n : table)
        if (n.code == code) return n.name;
    return {};
}

struct OperationLabel {
    int operation;
    std::string_view label;
    Service service;
};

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

const OperationLabel *operation(int op)
{
    if (op < 0) op = -op;
    for (const auto &o : kOperations)
        if (o.operation == op) return &o;
    return nullptr;
}

}  // namespace

Service service_of_operation(int op)
{
    const OperationLabel *o = operation(op);
    return o ? o->service : Service::AVTransport;
}

std::string_view upnp_error_name(int code, Service service)
{
    std::string_view name = lookup(kCommon, code);
    if (!name.empty()) return name;
    return service == Service::AVTransport ? lookup(kAVTransport, code) : lookup(kRenderingControl, code);
}

std::string describe_error(int error, Service service)
{
    if (error > 0) {
        std::string s = "UPnP error " + std::to_string(error);
        std::string_view name = upnp_error_name(error, service);
        if (!name.empty()) s += " (" + std::string(name) + ")";
        return s;
    }
    if (error == 0) return "no error value";
    std::string_view name = lookup(kLocal, error);
    if (!name.empty()) return std::string(name) + " (" + std::to_string(error) + ")";
    return "error " + std::to_string(error);
}

std::string_view operation_label(int op)
{
    const OperationLabel *o = operation(op);
    return o ? o->label : std::string_view("the operation");
}

}  // namespace renderctl
