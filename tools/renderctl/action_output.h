/*
 * What `renderctl action` prints: the out-arguments of the answer, one
 * "Name: value" line each, or one JSON object of them. Both come from a
 * renderer, so the lines are made safe for a terminal (no control byte,
 * one line per argument) and the JSON is escaped.
 */
#ifndef RENDERCTL_ACTION_OUTPUT_H
#define RENDERCTL_ACTION_OUTPUT_H

#include <string>
#include <utility>
#include <vector>

namespace renderctl {

using ActionArguments = std::vector<std::pair<std::string, std::string>>;

// The text to print, ending in a line end ("" for no argument in plain
// form, "{}\n" in JSON).
std::string action_output(const ActionArguments &out, bool json);

// The in-arguments to send: those given, with InstanceID=0 first when the
// service is AVTransport or RenderingControl and none was given.
ActionArguments action_input(const std::string &service, const ActionArguments &given);

}  // namespace renderctl

#endif
