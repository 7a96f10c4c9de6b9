/*
 * Which actions a device offers, as its services' descriptions (SCPDs) list
 * them. The descriptions are read before a device is announced, with the
 * bounds of every fetch the adapter makes; a service whose description
 * could not be read offers nothing, exactly as for sending actions.
 */
#include "gupnp_adapter.h"

using namespace gupnp_adapter;

extern "C" int UpnpapiCliDeviceOffersAction(void *device, const char *action) {
    if (!stack().running || !action || !*action) return -1;
    device_record *dev = device_from_handle(device);
    if (!dev) return -1;
    bool any_read = false;
    for (const auto &s : dev->services) any_read = any_read || !s.actions.empty();
    if (!any_read) return -1;
    const char *out_args = nullptr;
    return service_offering(dev, action, &out_args) != nullptr ? 1 : 0;
}
