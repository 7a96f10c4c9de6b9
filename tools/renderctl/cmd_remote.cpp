/*
 * Commands that steer a running `renderctl play` from another shell:
 * next and previous always go to it; pause, resume, stop and status go to
 * it when one runs for the renderer named, and to the renderer directly
 * otherwise. The play is found among the remote control sockets by the
 * renderer it plays on (by UDN or name, as the other commands choose).
 */
#include <cstdio>
#include <optional>

#include "command_support.h"
#include "commands.h"
#include "remote_control.h"
#include "renderer_selection.h"
#include "safe_text.h"

namespace renderctl {
namespace {

struct Steered {
    Command command;
    const char *request;
    const char *done;  // printed on success
};

constexpr Steered kSteered[] = {
    {Command::Next, "next", "next"},     {Command::Previous, "previous", "previous"},
    {Command::Pause, "pause", "paused"}, {Command::Resume, "resume", "playing"},
    {Command::Stop, "stop", "stopped"},  {Command::Status, "status", nullptr},
};

// The running play the query names: found, none, or an error printed.
enum class Match { Found, None, Failed };

Match find_play(const std::string &query, RemotePlay &out) {
    std::vector<RemotePlay> plays = running_plays();
    if (plays.empty()) return Match::None;
    if (query.empty()) {
        if (plays.size() == 1) {
            out = plays[0];
            return Match::Found;
        }
        std::string names;
        for (const RemotePlay &p : plays)
            names += "\n  \"" + terminal_text(p.name) + "\" (" + terminal_text(p.udn) + ")";
        print_error("queues run on several renderers; name one:" + names);
        return Match::Failed;
    }
    // An index counts in the listing of the network, not of the queues.
    bool digits = true;
    for (char c : query) digits = digits && c >= '0' && c <= '9';
    if (digits) return Match::None;
    std::vector<RendererInfo> infos;
    for (const RemotePlay &p : plays) {
        RendererInfo info;
        info.udn = p.udn;
        info.name = p.name;
        infos.push_back(info);
    }
    sort_for_listing(infos);
    const Selection sel = select_renderer(infos, query);
    if (sel.outcome == SelectionOutcome::Ambiguous) {
        print_error(selection_error(infos, query, sel));
        return Match::Failed;
    }
    if (sel.outcome != SelectionOutcome::Found) return Match::None;
    for (const RemotePlay &p : plays)
        if (p.udn == infos[sel.index].udn) out = p;
    return Match::Found;
}

// Sends the command to the play; its exit status.
int steer(const RemotePlay &play, const Steered &s) {
    std::string error;
    const std::optional<std::string> reply = remote_request(play.path, s.request, error);
    if (!reply) {
        print_error("the play on \"" + terminal_text(play.name) + "\" did not answer: " + error);
        return kExitFailure;
    }
    if (reply->rfind("ok", 0) != 0) {
        std::string why = reply->rfind("error ", 0) == 0 ? reply->substr(6) : *reply;
        while (!why.empty() && why.back() == '\n') why.pop_back();
        print_error(terminal_text(why));
        return kExitFailure;
    }
    if (s.done) {
        std::printf("%s\n", s.done);
    } else {
        // status: the lines after "ok".
        const size_t body = reply->find('\n');
        if (body != std::string::npos)
            std::fputs(terminal_text(reply->substr(body + 1)).c_str(), stdout);
    }
    return kExitOk;
}

const Steered *steered(Command c) {
    for (const Steered &s : kSteered)
        if (s.command == c) return &s;
    return nullptr;
}

}  // namespace

int run_remote(const Invocation &inv) {
    const Steered *s = steered(inv.command->id);
    const std::string query = inv.args.empty() ? std::string() : inv.args[0];
    RemotePlay play;
    switch (find_play(query, play)) {
    case Match::Found: return steer(play, *s);
    case Match::Failed: return kExitFailure;
    case Match::None: break;
    }
    print_error(query.empty() ? std::string("no renderctl play runs a queue")
                              : "no renderctl play runs a queue on '" + terminal_text(query) + "'");
    return kExitFailure;
}

int run_steered(const Invocation &inv) {
    const Steered *s = steered(inv.command->id);
    // With --json or --format the answer is the renderer's own, in the
    // command's usual form: the queue, which watches the renderer, follows
    // a pause, a resume or a stop made there as it follows any other.
    if (s && !inv.json && !inv.format && !inv.args.empty()) {
        RemotePlay play;
        switch (find_play(inv.args[0], play)) {
        case Match::Found: return steer(play, *s);
        case Match::Failed: return kExitFailure;
        case Match::None: break;
        }
    }
    return inv.command->id == Command::Status ? run_status(inv) : run_control(inv);
}

}  // namespace renderctl
