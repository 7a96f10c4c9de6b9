/*
 * What the commands of renderctl share: exit statuses, error output, the
 * bounds of each wait, starting a session, finding the addressed renderer
 * and turning an outcome into a message.
 */
#ifndef RENDERCTL_COMMAND_SUPPORT_H
#define RENDERCTL_COMMAND_SUPPORT_H

#include <optional>
#include <string>

#include "app_session.h"
#include "cli_options.h"
#include "renderer_info.h"

namespace renderctl {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
// Ended by SIGINT or SIGTERM, as a shell reports a process killed by SIGINT.
inline constexpr int kExitInterrupted = 130;

// kExitInterrupted when the session was interrupted, else kExitFailure.
int failure_status(const SessionLoop &session);

// Prints "renderctl: message" on stderr; with JSON errors on, keeps the
// message for report_exit (a warning is printed at once as
// {"warning": message}).
void print_error(const std::string &message);
void print_warning(const std::string &message);

// With --json, errors become one {"error": "...", "code": N} object on
// stderr, N being the exit status, so that stdout holds only results.
void set_json_errors(bool on);
bool json_errors();
// Prints the kept errors as that object when the status is not 0; returns
// the status.
int report_exit(int status);

// The JSON object of a command's result: {"renderer": UDN, "name": ...,
// "action": action, "outcome": "done"} and the members `more` adds.
class JsonLine;
std::string action_json(const RendererInfo &target, const char *action,
                        void (*more)(JsonLine &line, const void *context) = nullptr,
                        const void *context = nullptr);

// How long to wait for the outcome of an operation (RENDERCLI_OP_*): long
// enough for the library's retry window where it retries, a few action
// timeouts elsewhere.
double reply_seconds(int operation);

// "Living room" (quoted friendly name), or the UDN when there is no name.
std::string display_name(const RendererInfo &info);

bool start_session(SessionLoop &session, const Invocation &inv);

// Discovers renderers for the invocation's window (a UDN ends it as soon as
// that renderer answers) and selects the one `query` names; prints the
// error and returns nullopt when there is none or more than one.
std::optional<RendererInfo> find_target(SessionLoop &session, const Invocation &inv,
                                        const std::string &query);

// Sends one command and reports its outcome; true on success. `operation`
// (RENDERCLI_OP_*) is used for the message and the wait bound.
bool run_command(AppSession &session, const RendererInfo &target, int operation,
                 const AppSession::Submit &submit,
                 AppSession::Value value = AppSession::Value::None);

// The message for an unsuccessful outcome.
std::string outcome_message(const Outcome &outcome, int operation, const RendererInfo &target);

}  // namespace renderctl

#endif
