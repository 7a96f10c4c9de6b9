/*
 * Shared pieces of the renderctl commands.
 */
#include "command_support.h"

#include <cstdio>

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

std::string seconds_text(double s)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g s", s);
    return buf;
}

}  // namespace

void print_error(const std::string &message) { std::fprintf(stderr, "renderctl: %s\n", message.c_str()); }

void print_warning(const std::string &message) { std::fprintf(stderr, "renderctl: warning: %s\n", message.c_str()); }

double reply_seconds(int operation)
{
    if (operation < 0) operation = -operation;
    for (const auto &b : kReplyBounds)
        if (b.operation == operation) return b.seconds;
    return kDefaultReplySeconds;
}

std::string display_name(const RendererInfo &info)
{
    return info.name.empty() ? terminal_text(info.udn) : "\"" + terminal_text(info.name) + "\"";
}

bool start_session(ControlSession &session, const Invocation &inv)
{
    std::string error;
    if (session.start(inv.interfaces, error)) return true;
    print_error(error);
    return false;
}

std::optional<RendererInfo> find_target(ControlSession &session, const Invocation &inv, const std::string &query)
{
    if (query_names_udn(query)) {
        Selection probe;
        session.run_until(
            [&] {
                auto list = session.renderers();
                probe = select_renderer(list, query);
                return probe.outcome == SelectionOutcome::Found;
            },
            inv.discovery_seconds);
    } else {
        // An index or a name can only be judged on the whole set.
        session.run_until([] { return false; }, inv.discovery_seconds);
    }
    if (session.interrupted()) {
        print_error("interrupted");
        return std::nullopt;
    }
    auto list = session.renderers();
    Selection sel = select_renderer(list, query);
    if (sel.outcome != SelectionOutcome::Found) {
        print_error(selection_error(list, query, sel));
        return std::nullopt;
    }
    return list[sel.index];
}

std::string outcome_message(const Outcome &o, int operation, const RendererInfo &target)
{
    const std::string label(operation_label(operation));
    const std::string who = display_name(target);
    switch (o.kind) {
    case OutcomeKind::Failed:
        return "could not " + label + " on " + who + ": " + describe_error(o.error, service_of_operation(operation));
    case OutcomeKind::Refused:
        return "could not " + label + " on " + who + ": " + describe_error(o.error, service_of_operation(operation));
    case OutcomeKind::Lost:
        return who + " went away before it answered (" + label + ")";
    case OutcomeKind::TimedOut:
        return who + " gave no answer within " + seconds_text(reply_seconds(operation)) + " (" + label + ")";
    case OutcomeKind::Interrupted:
        return "interrupted";
    case OutcomeKind::Done:
        break;
    }
    return {};
}

bool run_command(ControlSession &session, const RendererInfo &target, int operation,
                 const std::function<int(void *, int)> &submit, const unsigned *data_seq)
{
    Outcome o = session.send(target.udn, submit, data_seq, reply_seconds(operation));
    if (o.kind == OutcomeKind::Done) return true;
    print_error(outcome_message(o, operation, target));
    return false;
}

}  // namespace renderctl
