/*
 * Many simulated renderers in one process, and the line-based control
 * channel through which a separate process (a soak run, a shell test)
 * drives them. Each command names a renderer by index, or "*" for all.
 *
 *   list                                   renderer I UDN LOCATION, ...
 *   fail I ACTION COUNT CODE               SOAP fault CODE
 *   delay I ACTION COUNT MS                normal reply MS late
 *   delayfail I ACTION COUNT MS CODE       SOAP fault MS late
 *   noreply I ACTION COUNT                 no reply at all
 *   cut I ACTION COUNT                     connection closed mid-reply
 *   malformed I ACTION COUNT               reply that is not XML
 *   garble I ACTION COUNT KIND [SIZE]      garbled text out-values
 *   clear I                                drop queued faults, end quiet
 *   quiet I                                first RenderingControl events
 *                                          without volume or mute
 *   event I avt|rcs|cm KIND [SIZE]         KIND: state, volume, sink, or a garble
 *   sink I ENTRIES                         new SinkProtocolInfo, evented
 *   state I TEXT                           transport state TEXT (any word), evented
 *   byebye I | announce I | vanish I
 *   return I                               vanished renderer back, new location
 *   rate MS                                every renderer events every MS (0: off)
 *   stats                                  stats I ACTION=N ... per renderer
 *   quit
 *
 * Garble kinds: oversized, nomarkers, entity, utf8, many. ACTION "*"
 * matches every action. Every command answers "ok" (after its own lines)
 * or "error TEXT".
 */
#ifndef RCSIM_SIM_FARM_H
#define RCSIM_SIM_FARM_H

#include <glib.h>

#include <memory>
#include <string>
#include <vector>

#include "sim_renderer.h"

namespace rcsim {

struct FarmOptions {
    size_t count = 1;
    std::string name_prefix = "Simulated Renderer";
    std::string udn_prefix = "uuid:00000000-5153-4000-8000-";  // + 12 hex digits
    std::string interface_name = "lo";
    unsigned max_age = 1800;
    size_t sink_entries = 0;
};

class Farm {
public:
    ~Farm();
    bool start(const FarmOptions &options, std::string *error);
    // Runs one control line; the answer, one or more lines, each ending
    // in a newline. *quit becomes true on "quit".
    std::string execute(const std::string &line, bool *quit);
    size_t size() const { return renderers_.size(); }
    Renderer *at(size_t index) { return renderers_[index].get(); }
    void set_event_interval(unsigned milliseconds);
    unsigned long events_sent() const { return events_sent_; }

private:
    static gboolean on_tick(gpointer data);
    std::string udn_of(size_t index) const;
    std::string describe(size_t index) const;

    FarmOptions options_;
    std::vector<std::unique_ptr<Renderer>> renderers_;
    guint tick_source_ = 0;
    unsigned long tick_ = 0;
    unsigned long events_sent_ = 0;
};

}  // namespace rcsim

#endif
