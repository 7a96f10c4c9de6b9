/*
 * The renderer farm and its control channel: parsing of command lines
 * into faults, events and presence changes, and the periodic events of a
 * soak run.
 */
#include "sim_farm.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace rcsim {

namespace {

// The whole word must be a decimal number: 12x is refused, and so is -5, which strtoul would turn
// into a huge value. *out is written only on success, so a caller's default survives a failure.
bool to_unsigned(const std::string &text, unsigned long *out) {
    if (text.empty()) return false;
    char *end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    if (*end != '\0' || text[0] == '-') return false;
    *out = value;
    return true;
}

struct Answer {
    std::string text;
    void line(const std::string &l) { text += l + "\n"; }
};

}  // namespace

Farm::~Farm() {
    // The timer holds a bare pointer to this farm, so it must go before the farm does.
    if (tick_source_) g_source_remove(tick_source_);
}

std::string Farm::udn_of(size_t index) const {
    char hex[24];
    // Counting starts at 1: index 0 gives 000000000001 and index 15 gives 000000000010. The UDN
    // depends on prefix and index alone, so it is the same on every run.
    std::snprintf(hex, sizeof hex, "%012zx", index + 1);
    return options_.udn_prefix + hex;
}

std::string Farm::describe(size_t index) const {
    const Renderer *r = renderers_[index].get();
    return "renderer " + std::to_string(index) + " " + r->udn() + " " +
           (r->vanished() ? std::string("-") : r->location());
}

bool Farm::start(const FarmOptions &options, std::string *error) {
    // Kept because the return command builds a renderer from these options again.
    options_ = options;
    for (size_t i = 0; i < options.count; ++i) {
        RendererOptions ro;
        ro.udn = udn_of(i);
        ro.friendly_name = options.count == 1 ? options.name_prefix
                                              : options.name_prefix + " " + std::to_string(i);
        ro.interface_name = options.interface_name;
        ro.max_age = options.max_age;
        ro.sink_entries = options.sink_entries;
        auto renderer = Renderer::start(ro, error);
        // Renderers started before the failure stay in the farm until it is destroyed.
        if (!renderer) return false;
        renderers_.push_back(std::move(renderer));
    }
    return true;
}

void Farm::set_event_interval(unsigned milliseconds) {
    // The old timer goes first, so there is at most one. An interval of 0 starts none and stores
    // id 0, which here and in the destructor means no timer.
    if (tick_source_) g_source_remove(tick_source_);
    tick_source_ = milliseconds ? g_timeout_add(milliseconds, on_tick, this) : 0;
}

gboolean Farm::on_tick(gpointer data) {
    auto *farm = static_cast<Farm *>(data);
    // Raised before use, so the first tick is 1 and sends a transport event, and the second sends
    // volume 2. The volume is the tick modulo 101, which keeps it within 0 to 100: tick 100 sends
    // 100 and tick 202 sends 0.
    ++farm->tick_;
    for (auto &renderer : farm->renderers_) {
        if (renderer->vanished()) continue;
        // Alternate the two LastChange documents; the volume moves so that
        // every event carries news.
        if (farm->tick_ % 2)
            renderer->emit_transport();
        else
            renderer->emit(
                Service::kRenderingControl, "LastChange",
                "<Event xmlns=\"urn:schemas-upnp-org:metadata-1-0/RCS/\"><InstanceID val=\"0\">"
                "<Volume channel=\"Master\" val=\"" +
                    std::to_string(farm->tick_ % 101) + "\"/></InstanceID></Event>");
        // Counts events per renderer, not ticks: three present renderers add 3 each time.
        ++farm->events_sent_;
    }
    return G_SOURCE_CONTINUE;
}

std::string Farm::execute(const std::string &line, bool *quit) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    Answer reply;
    if (words.empty()) return "";
    const std::string &command = words[0];
    auto fail = [&](const std::string &why) { return "error " + why + "\n"; };

    if (command == "quit") {
        *quit = true;
        return "ok\n";
    }
    if (command == "list") {
        for (size_t i = 0; i < renderers_.size(); ++i) reply.line(describe(i));
        reply.line("ok");
        return reply.text;
    }
    if (command == "stats") {
        for (size_t i = 0; i < renderers_.size(); ++i) {
            std::string l = "stats " + std::to_string(i);
            for (const auto &[action, count] : renderers_[i]->all_invocations())
                l += " " + action + "=" + std::to_string(count);
            reply.line(l);
        }
        reply.line("events " + std::to_string(events_sent_));
        reply.line("ok");
        return reply.text;
    }
    if (command == "rate") {
        unsigned long ms = 0;
        if (words.size() != 2 || !to_unsigned(words[1], &ms)) return fail("usage: rate MS");
        set_event_interval(static_cast<unsigned>(ms));
        return "ok\n";
    }

    // Everything else names renderers.
    if (words.size() < 2) return fail("missing renderer index");
    std::vector<size_t> targets;
    if (words[1] == "*") {
        for (size_t i = 0; i < renderers_.size(); ++i) targets.push_back(i);
    } else {
        unsigned long index = 0;
        if (!to_unsigned(words[1], &index) || index >= renderers_.size())
            return fail("no renderer " + words[1]);
        targets.push_back(index);
    }
    auto number = [&](size_t at, unsigned long *out) {
        return words.size() > at && to_unsigned(words[at], out);
    };

    Fault fault;
    bool is_fault = true;
    unsigned long count = 0, value = 0, value2 = 0;
    if (command == "fail") {
        if (!number(3, &count) || !number(4, &value))
            return fail("usage: fail I ACTION COUNT CODE");
        fault.reply = Reply::kError;
        fault.upnp_error = static_cast<int>(value);
    } else if (command == "delay") {
        if (!number(3, &count) || !number(4, &value)) return fail("usage: delay I ACTION COUNT MS");
        fault.reply = Reply::kDelay;
        fault.delay_ms = static_cast<unsigned>(value);
    } else if (command == "delayfail") {
        if (!number(3, &count) || !number(4, &value) || !number(5, &value2))
            return fail("usage: delayfail I ACTION COUNT MS CODE");
        fault.reply = Reply::kDelayedError;
        fault.delay_ms = static_cast<unsigned>(value);
        fault.upnp_error = static_cast<int>(value2);
    } else if (command == "noreply" || command == "cut" || command == "malformed" ||
               command == "endlesstrailer") {
        if (!number(3, &count)) return fail("usage: " + command + " I ACTION COUNT");
        fault.reply = command == "noreply"          ? Reply::kNoReply
                      : command == "cut"            ? Reply::kCut
                      : command == "endlesstrailer" ? Reply::kEndlessTrailer
                                                    : Reply::kMalformed;
    } else if (command == "garble") {
        if (!number(3, &count) || words.size() < 5)
            return fail("usage: garble I ACTION COUNT KIND [SIZE]");
        const auto kind = garble_from_name(words[4]);
        if (!kind) return fail("no garble kind " + words[4]);
        fault.reply = Reply::kGarble;
        fault.garble = *kind;
        if (words.size() > 5 && number(5, &value)) fault.size = value;
    } else {
        is_fault = false;
    }
    if (is_fault) {
        if (words.size() < 3) return fail("missing action");
        for (size_t i : targets)
            renderers_[i]->inject(words[2], static_cast<unsigned>(count), fault);
        return "ok\n";
    }

    for (size_t i : targets) {
        Renderer &r = *renderers_[i];
        if (command == "clear") {
            r.clear_faults();
        } else if (command == "quiet") {
            r.set_quiet_rendering_control(true);
        } else if (command == "byebye") {
            r.byebye();
        } else if (command == "announce") {
            r.announce();
        } else if (command == "vanish") {
            r.vanish();
        } else if (command == "return") {
            if (!r.vanished()) return fail("renderer " + std::to_string(i) + " has not vanished");
            RendererOptions ro;
            ro.udn = r.udn();
            ro.friendly_name = r.friendly_name();
            ro.interface_name = options_.interface_name;
            ro.max_age = options_.max_age;
            ro.sink_entries = options_.sink_entries;
            std::string error;
            auto back = Renderer::start(ro, &error);
            if (!back) return fail(error);
            renderers_[i] = std::move(back);
            reply.line(describe(i));
        } else if (command == "state") {
            if (words.size() != 3) return fail("usage: state I TEXT");
            r.set_transport_state(words[2]);
        } else if (command == "sink") {
            if (!number(2, &value)) return fail("usage: sink I ENTRIES");
            r.set_sink_entries(value);
        } else if (command == "event") {
            if (words.size() < 4) return fail("usage: event I avt|rcs|cm KIND [SIZE]");
            const std::string &where = words[2], &kind = words[3];
            const Service service = where == "avt"   ? Service::kAVTransport
                                    : where == "rcs" ? Service::kRenderingControl
                                    : where == "cm"  ? Service::kConnectionManager
                                                     : static_cast<Service>(-1);
            if (static_cast<int>(service) < 0) return fail("no service " + where);
            if (kind == "state")
                r.emit_transport();
            else if (kind == "volume")
                r.emit_volume();
            else if (kind == "sink")
                r.set_sink_entries(0);
            else if (const auto garble = garble_from_name(kind)) {
                size_t size = 0;
                if (number(4, &value)) size = value;
                r.emit_garbled(service, *garble, size);
            } else {
                return fail("no event kind " + kind);
            }
        } else {
            return fail("unknown command " + command);
        }
    }
    reply.line("ok");
    return reply.text;
}

}  // namespace rcsim
