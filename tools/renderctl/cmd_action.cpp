/*
 * renderctl action: any action of a renderer's services, with the
 * in-arguments from the command line, and its out-arguments printed. The
 * library queues and bounds it like every command; its timeout is the
 * bound of the wait here too.
 */
#include <cstdio>

#include "action_output.h"
#include "command_support.h"
#include "commands.h"
#include "rendercli_app.h"
#include "safe_text.h"
#include "upnp_error_names.h"

namespace renderctl {
namespace {

// A little beyond the library's own bound, so that its timeout is what
// the user hears of.
constexpr double kActionWaitSeconds = RENDERCLI_APP_TIMEOUT_SECONDS + 2.0;

bool run_on(AppSession &session, const RendererInfo &target, const Invocation &inv) {
    const std::string &service = inv.args[1];
    const std::string &action = inv.args[2];
    const ActionArguments in = action_input(service, inv.action_args);
    std::vector<rendercli_app_argument> args;
    for (const auto &a : in) args.push_back({a.first.c_str(), a.second.c_str()});
    const Outcome o = session.send(
        target,
        [&](rendercli_app_renderer *r, const AppSession::Completions &c, void *user) {
            return rendercli_app_action(r, service.c_str(), action.c_str(), args.data(),
                                        args.size(), c.action, user);
        },
        kActionWaitSeconds);
    const std::string what = terminal_text(action) + " on " + display_name(target);
    const Service errors = service.find("RenderingControl") != std::string::npos
                               ? Service::RenderingControl
                               : Service::AVTransport;
    switch (o.kind) {
    case OutcomeKind::Done:
        std::fputs(action_output(session.action_out(), inv.json).c_str(), stdout);
        return true;
    case OutcomeKind::Refused:
        // The arguments were checked here: the service is what is left.
        if (o.error == RENDERCLI_E_INVALID)
            print_error(display_name(target) + " has no " + terminal_text(service) + " service");
        else
            print_error("could not send " + what + ": " + describe_error(o.error, errors));
        return false;
    case OutcomeKind::Failed:
        if (o.error == RENDERCLI_E_FAILED)
            print_error("could not send " + what + ": its " + terminal_text(service) +
                        " service does not list that action");
        else
            print_error(what + " failed: " + describe_error(o.error, errors));
        return false;
    case OutcomeKind::Lost:
        print_error(display_name(target) + " went away (" + what + ")");
        return false;
    case OutcomeKind::TimedOut: print_error(what + ": no answer"); return false;
    case OutcomeKind::Interrupted: return false;
    }
    return false;
}

}  // namespace

int run_action(const Invocation &inv) {
    AppSession session;
    if (!start_session(session, inv)) return kExitFailure;
    auto target = find_target(session, inv, inv.args[0]);
    const bool ok = target && run_on(session, *target, inv);
    const int status = session.interrupted() ? kExitInterrupted : ok ? kExitOk : kExitFailure;
    session.stop();
    return status;
}

}  // namespace renderctl
