/*
 * Shared pieces of the renderctl commands.
 */
#include "command_support.h"

#include <cstdio>

#include "error_hints.h"
#include "exchange_log.h"
#include "rendercli.h"
#include "renderer_selection.h"
#include "safe_text.h"
#include "upnp_error_names.h"

namespace renderctl {
namespace {

struct ReplyBound {
    int operation;
    double seconds;
};

// The library resubmits SetAVTransportURI, Play and Stop for up to 21 s,
// each attempt bounded by the adapter's 5 s action timeout.
constexpr ReplyBound kReplyBounds[] = {
    {RENDERCLI_OP_SET_URL, 35.0},
    {RENDERCLI_OP_PLAY, 35.0},
    {RENDERCLI_OP_STOP, 35.0},
};
constexpr double kDefaultReplySeconds = 8.0;

std::string seconds_text(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g s", s);
    return buf;
}

}  // namespace

void print_error(const std::string &message) {
    std::fprintf(stderr, "renderctl: %s\n", message.c_str());
}

void print_warning(const std::string &message) {
    std::fprintf(stderr, "renderctl: warning: %s\n", message.c_str());
}

int failure_status(const SessionLoop &session) {
    return session.interrupted() ? kExitInterrupted : kExitFailure;
}

double reply_seconds(int operation) {
    if (operation < 0) operation = -operation;
    for (const auto &b : kReplyBounds)
        if (b.operation == operation) return b.seconds;
    return kDefaultReplySeconds;
}

std::string display_name(const RendererInfo &info) {
    return info.name.empty() ? terminal_text(info.udn) : "\"" + terminal_text(info.name) + "\"";
}

bool start_session(SessionLoop &session, const Invocation &inv) {
    if (inv.verbose) enable_exchange_log();
    std::string error;
    if (session.start(inv.interfaces, error)) return true;
    print_error(error);
    return false;
}

std::optional<RendererInfo> find_target(SessionLoop &session, const Invocation &inv,
                                        const std::string &query) {
    // A UDN or an exact name ends the search once it answers; an index or
    // a part of a name can only be judged on the whole set.
    size_t checked = static_cast<size_t>(-1);
    session.run_until(
        [&] {
            if (session.renderer_count() == checked) return false;
            checked = session.renderer_count();
            return selection_settled(session.renderers(), query);
        },
        inv.discovery_seconds);
    if (session.interrupted()) {
        print_error("interrupted");
        return std::nullopt;
    }
    auto list = session.renderers();
    Selection sel = select_renderer(list, query);
    if (sel.outcome != SelectionOutcome::Found) {
        // One that answered and went away again during the search is not
        // "no renderer matches": it is there, and not answering.
        auto seen = session.renderers_seen();
        Selection was = select_renderer(seen, query);
        if (sel.outcome == SelectionOutcome::NotFound && was.outcome == SelectionOutcome::Found)
            print_error(display_name(seen[was.index]) +
                        " did not answer: it was found, then went away");
        else
            print_error(selection_error(list, query, sel));
        return std::nullopt;
    }
    return list[sel.index];
}

std::string outcome_message(const Outcome &o, int operation, const RendererInfo &target) {
    const std::string label(operation_label(operation));
    const std::string who = display_name(target);
    switch (o.kind) {
    case OutcomeKind::Failed: {
        std::string s = "could not " + label + " on " + who + ": " +
                        describe_error(o.error, service_of_operation(operation));
        const std::string_view hint = error_hint(operation, o.error);
        if (!hint.empty()) s += "\nhint: " + std::string(hint);
        return s;
    }
    case OutcomeKind::Refused:
        return "could not " + label + " on " + who + ": " +
               describe_error(o.error, service_of_operation(operation));
    case OutcomeKind::Lost: return who + " did not answer: it went away (" + label + ")";
    case OutcomeKind::TimedOut:
        return who + " gave no answer within " + seconds_text(reply_seconds(operation)) + " (" +
               label + ")";
    case OutcomeKind::Interrupted: return "interrupted";
    case OutcomeKind::Done: break;
    }
    return {};
}

bool run_command(AppSession &session, const RendererInfo &target, int operation,
                 const AppSession::Submit &submit, AppSession::Value value) {
    Outcome o = session.send(target, submit, reply_seconds(operation), value, operation);
    if (o.kind == OutcomeKind::Done) return true;
    print_error(outcome_message(o, operation, target));
    return false;
}

}  // namespace renderctl
