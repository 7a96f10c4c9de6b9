/*
 * `renderctl watch`: prints every callback as it arrives, for all renderers
 * or for the one named, until interrupted or for --for seconds. Lines that
 * arrive while the named renderer is still being looked for are held back
 * and printed once it is known, so that its found line is not lost.
 */
#include <cstdio>
#include <utility>
#include <vector>

#include "command_support.h"
#include "commands.h"

namespace renderctl {

int run_watch(const Invocation &inv)
{
    ControlSession session;
    std::string only;  // UDN to show; empty: all
    bool holding = !inv.args.empty();
    std::vector<std::pair<std::string, std::string>> held;
    session.set_printer([&](const std::string &udn, const std::string &text) {
        if (holding) {
            held.emplace_back(udn, text);
            return;
        }
        if (!only.empty() && udn != only) return;
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
    });
    if (!start_session(session, inv)) return kExitFailure;

    if (!inv.args.empty()) {
        auto target = find_target(session, inv, inv.args[0]);
        if (!target) {
            session.stop();
            return kExitFailure;
        }
        only = target->udn;
        holding = false;
        for (const auto &[udn, text] : held)
            if (udn == only) std::printf("%s\n", text.c_str());
        held.clear();
        std::fflush(stdout);
    }

    // Without --for the wait ends only on a signal; the bound then is the
    // person at the keyboard.
    if (inv.watch_seconds > 0) session.run_until([] { return false; }, inv.watch_seconds);
    else
        while (!session.interrupted()) session.run_until([] { return false; }, kMaxWatchSeconds);
    session.stop();
    return kExitOk;
}

}  // namespace renderctl
