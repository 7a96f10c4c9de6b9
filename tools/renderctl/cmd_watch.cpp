/*
 * `renderctl watch`: prints every report as it arrives, for all renderers
 * or for the one named, until interrupted or for --for seconds: one short
 * decoded line per report, one JSON object per line with --json, the
 * reports' full texts with --raw, or a --format template filled with what
 * is known of the renderer. Lines that arrive while the named
 * renderer is still being looked for are held back and printed once it is
 * known, so that its found line is not lost.
 */
#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "command_support.h"
#include "commands.h"
#include "heap_trim.h"
#include "watch_format.h"

namespace renderctl {

int run_watch(const Invocation &inv) {
    AppSession session;
    HeapTrim heap_trim;
    std::string only;  // UDN to show; empty: all
    bool holding = !inv.args.empty();
    std::vector<std::pair<std::string, std::string>> held;
    std::map<std::string, std::string> names;  // UDN to friendly name, kept past a loss
    auto put = [&](const std::string &udn, const std::string &line) {
        if (holding) {
            held.emplace_back(udn, line);
            return;
        }
        if (!only.empty() && udn != only) return;
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    std::map<std::string, TemplateValues> known;  // per UDN, for --format
    if (inv.raw) {
        session.set_printer(put);
    } else if (inv.format) {
        session.set_event_sink([&](const CallbackEvent &e) {
            if (e.kind == "found") {
                const auto *name = e.text("name");
                names[e.udn] = name && *name ? **name : std::string();
            }
            TemplateValues &values = known[e.udn];
            if (note_for_template(values, e, names[e.udn]))
                put(e.udn, fill_template(*inv.format, values));
            if (e.kind == "lost") known.erase(e.udn);
        });
    } else {
        session.set_event_sink([&](const CallbackEvent &e) {
            if (e.kind == "found") {
                const auto *name = e.text("name");
                names[e.udn] = name && *name ? **name : std::string();
            }
            if (inv.json) {
                put(e.udn, json_watch_line(e));
                return;
            }
            const auto name = names.find(e.udn);
            const std::string who =
                name == names.end() || name->second.empty() ? e.udn : name->second;
            if (auto line = human_watch_line(e, who, session.reports(e.udn).duration))
                put(e.udn, *line);
        });
    }
    if (!start_session(session, inv)) return kExitFailure;

    if (!inv.args.empty()) {
        auto target = find_target(session, inv, inv.args[0]);
        if (!target) {
            const int failed = failure_status(session);
            session.stop();
            return failed;
        }
        only = target->udn;
        holding = false;
        for (const auto &[udn, text] : held)
            if (udn == only) std::printf("%s\n", text.c_str());
        held.clear();
        std::fflush(stdout);
    } else if (!session.run_until([&] { return session.renderer_count() > 0; },
                                  std::min(inv.discovery_seconds,
                                           inv.watch_seconds > 0 ? inv.watch_seconds : 1e9)) &&
               !session.interrupted()) {
        std::fprintf(stderr, "waiting for renderers\u2026\n");
    }

    // Without --for the wait ends only on a signal; the bound then is the
    // person at the keyboard.
    // The loop checks this before every iteration: a change in the number
    // of renderers is when discovery has just freed what it parsed.
    size_t renderers = 0;
    auto watching = [&] {
        if (session.renderer_count() != renderers) {
            renderers = session.renderer_count();
            heap_trim.after_quiet();
        }
        return false;
    };
    if (inv.watch_seconds > 0)
        session.run_until(watching, inv.watch_seconds);
    else
        while (!session.interrupted()) session.run_until(watching, kMaxWatchSeconds);
    const bool interrupted = session.interrupted();
    session.stop();
    return interrupted ? kExitInterrupted : kExitOk;
}

}  // namespace renderctl
