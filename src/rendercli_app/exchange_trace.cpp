/*
 * The exchange trace: an optional callback told of every command that was
 * sent, with the action's name, its status and the time from sending to
 * the outcome. It is the application's setting rather than a running
 * library's, so it stays across a stop and a new start.
 */
#include <time.h>

#include "app_private.h"

namespace {

rendercli_app_trace_fn g_trace = nullptr;
void *g_trace_user = nullptr;

// The action each command sends, in the order of app_op.
constexpr const char *kActions[] = {
    "SetAVTransportURI",
    "Play",
    "Pause",
    "Stop",
    "Seek",
    "SetVolume",
    "SetMute",
    "GetVolume",
    "GetMute",
    "GetTransportInfo",
    "GetMediaInfo",
    "GetPositionInfo",
    "SetNextAVTransportURI",
    "Next",
    "Previous",
    "SetPlayMode",
    nullptr,  // a raw action: its own name
};
static_assert(sizeof kActions / sizeof kActions[0] == size_t(app_op::raw_action) + 1,
              "one action per command");

}  // namespace

int64_t app_monotonic_us(void) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

const char *app_action_name(const app_command *cmd) {
    const char *name = kActions[static_cast<size_t>(cmd->op)];
    return name != nullptr ? name : cmd->text;
}

void app_trace(rendercli_app_renderer *r, const app_command *cmd, int status) {
    if (g_trace == nullptr || cmd->sent_us == 0) return;
    rendercli_app_exchange exchange{};
    exchange.action = app_action_name(cmd);
    exchange.status = status;
    exchange.milliseconds = long((app_monotonic_us() - cmd->sent_us) / 1000);
    g_trace(g_trace_user, r, &exchange);
}

extern "C" void rendercli_app_set_trace(rendercli_app_trace_fn trace, void *user) {
    g_trace = trace;
    g_trace_user = user;
}
