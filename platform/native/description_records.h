/*
 * What the stack keeps of a renderer's documents: the record a checked
 * description gives (device_description.cpp) and what a service's SCPD
 * gives (scpd_reader.cpp). Plain C++ on platform/upnp_description/, no
 * stack in here, so the fuzz build compiles both files as they stand.
 */
#ifndef DESCRIPTION_RECORDS_H
#define DESCRIPTION_RECORDS_H

#include <string>
#include <vector>

#include "upnp_description.h"

namespace gupnp_adapter {

// A service as the description gives it, its URLs resolved.
struct described_service {
    std::string id, type, scpd_url, control_url, event_url;
};
// A renderer as its description gives it.
struct described_device {
    std::string udn, device_type, location;
    std::string friendly_name, manufacturer, model_name, model_number, presentation_url;
    std::vector<described_service> services;
};

// The record of the MediaRenderer `udn` of the description at `location`:
// the first device element of the tree with that UDN that is a renderer
// and whose URLs all stay on the location's host (see
// upnp_description::urls_on_host). False when there is none.
bool describe_renderer(const rcxml::Document &doc, const char *location, const std::string &udn,
                       described_device *out);

// What an SCPD gives: false when the bytes are no SCPD. `actions` is the
// table of upnp_description::add_action; the Volume range is read for
// RenderingControl only, and stays -1/-1 without a numeric allowed range
// within 0..65535.
struct scpd_facts {
    std::string actions;
    int volume_min = -1, volume_max = -1;
};
bool read_scpd(const std::string &body, const char *url, bool rendering_control, scpd_facts *out);

}  // namespace gupnp_adapter

#endif
