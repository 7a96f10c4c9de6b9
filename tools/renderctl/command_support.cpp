/*
 * Shared pieces of the renderctl commands.
 */
#include "command_support.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "error_hints.h"
#include "exchange_log.h"
#include "json_line.h"
#include "rendercli.h"
#include "renderer_selection.h"
#include "safe_text.h"
#include "upnp_error_names.h"

namespace renderctl {
namespace {

// One row for each operation that needs more time than the default; reply_seconds searches the
// rows.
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
// Applies to each operation the table does not list, such as the volume and mute queries. It
// outlasts a single 5 s action timeout.
constexpr double kDefaultReplySeconds = 8.0;

bool g_json_errors = false;
std::vector<std::string> g_errors;  // kept for report_exit

// %g drops trailing zeros, so 35.0 becomes "35 s" and 4.5 becomes "4.5 s".
std::string seconds_text(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g s", s);
    return buf;
}

}  // namespace

void print_error(const std::string &message) {
    if (g_json_errors) {
        // A run's errors are few; the bound only keeps a loop from growing it.
        if (g_errors.size() < 16) g_errors.push_back(message);
        return;
    }
    std::fprintf(stderr, "renderctl: %s\n", message.c_str());
}

void print_warning(const std::string &message) {
    if (g_json_errors) {
        std::fprintf(stderr, "%s\n", JsonLine().text("warning", message).finish().c_str());
        return;
    }
    std::fprintf(stderr, "renderctl: warning: %s\n", message.c_str());
}

void set_json_errors(bool on) { g_json_errors = on; }
bool json_errors() { return g_json_errors; }

int report_exit(int status) {
    if (!g_json_errors || (status == kExitOk && g_errors.empty())) return status;
    std::string text;
    for (const auto &e : g_errors) text += (text.empty() ? "" : "\n") + e;
    if (text.empty()) text = status == kExitInterrupted ? "interrupted" : "failed";
    std::fprintf(stderr, "%s\n",
                 JsonLine().text("error", text).number("code", status).finish().c_str());
    g_errors.clear();
    return status;
}

std::string action_json(const RendererInfo &target, const char *action,
                        void (*more)(JsonLine &line, const void *context), const void *context) {
    JsonLine line;
    line.text("renderer", target.udn)
        .text("name", target.name.empty() ? std::nullopt : std::optional<std::string>(target.name))
        .text("action", std::string(action))
        .text("outcome", std::string("done"));
    if (more) more(line, context);
    return line.finish();
}

int failure_status(const SessionLoop &session) {
    return session.interrupted() ? kExitInterrupted : kExitFailure;
}

double reply_seconds(int operation) {
    // The sign is ignored, so an operation and its negative get the same bound.
    if (operation < 0) operation = -operation;
    for (const auto &b : kReplyBounds)
        if (b.operation == operation) return b.seconds;
    return kDefaultReplySeconds;
}

// Only a friendly name is quoted, which tells it apart from a bare UDN. Both go through
// terminal_text, so callers can put the result straight into a message.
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
    // A UDN ends the search once it answers. A name could be two
    // renderers' name: it is judged once the first answers are all in, so
    // that which one answered first never decides. An index, a part of a
    // name or no name at all can only be judged on the whole set.
    const gint64 start = g_get_monotonic_time();
    const bool unnamed = inv.renderer_unnamed && query.empty();
    if (!unnamed && !query_names_udn(query))
        session.run_until([] { return false; },
                          std::min(inv.discovery_seconds, kNameSettleSeconds));
    size_t checked = static_cast<size_t>(-1);
    const double left = inv.discovery_seconds - (g_get_monotonic_time() - start) / 1e6;
    if (left > 0 && !session.interrupted())
        session.run_until(
            [&] {
                if (unnamed || session.renderer_count() == checked) return false;
                checked = session.renderer_count();
                return selection_settled(session.renderers(), query);
            },
            left);
    if (session.interrupted()) {
        print_error("interrupted");
        return std::nullopt;
    }
    auto list = session.renderers();
    if (unnamed) {
        if (list.size() == 1) {
            if (!json_errors())
                std::fprintf(stderr, "renderctl: using %s (%s), the only renderer found\n",
                             display_name(list[0]).c_str(), terminal_text(list[0].udn).c_str());
            return list[0];
        }
        if (list.empty()) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%g", inv.discovery_seconds);
            print_error(std::string("no renderer found within ") + seconds +
                        " s; name one, or set a default with 'renderctl config renderer NAME'");
            return std::nullopt;
        }
        std::string s = std::to_string(list.size()) +
                        " renderers answered; name one (an index, a UDN or a name), or set a " +
                        "default with 'renderctl config renderer NAME':";
        for (size_t i = 0; i < list.size(); ++i)
            s += "\n  " + std::to_string(i + 1) + "  " + display_name(list[i]) + "  " +
                 terminal_text(list[i].udn);
        print_error(s);
        return std::nullopt;
    }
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

// Returns the text without printing it. Done yields an empty string, so callers ask only after an
// unsuccessful outcome.
std::string outcome_message(const Outcome &o, int operation, const RendererInfo &target) {
    const std::string label(operation_label(operation));
    const std::string who = display_name(target);
    switch (o.kind) {
    case OutcomeKind::Failed: {
        std::string s = "could not " + label + " on " + who + ": " +
                        describe_error(o.error, service_of_operation(operation));
        // The hint is optional and goes on a line of its own; a refused command gets the same
        // description without one.
        const std::string_view hint = error_hint(operation, o.error);
        if (!hint.empty()) s += "\nhint: " + std::string(hint);
        return s;
    }
    case OutcomeKind::Refused:
        return "could not " + label + " on " + who + ": " +
               describe_error(o.error, service_of_operation(operation));
    case OutcomeKind::Lost: return who + " did not answer: it went away (" + label + ")";
    case OutcomeKind::TimedOut:
        // The bound is looked up again, so the figure is right only if the command was sent with
        // reply_seconds of the same operation: 35 s for Play, 8 s for a volume query.
        return who + " gave no answer within " + seconds_text(reply_seconds(operation)) + " (" +
               label + ")";
    case OutcomeKind::Interrupted: return "interrupted";
    case OutcomeKind::Done: break;
    }
    return {};
}

// Takes the wait bound and the error text from the same `operation`, which keeps them in step.
// Each outcome other than Done is printed here, so callers must not print it again.
bool run_command(AppSession &session, const RendererInfo &target, int operation,
                 const AppSession::Submit &submit, AppSession::Value value) {
    Outcome o = session.send(target, submit, reply_seconds(operation), value, operation);
    if (o.kind == OutcomeKind::Done) return true;
    print_error(outcome_message(o, operation, target));
    return false;
}

}  // namespace renderctl
