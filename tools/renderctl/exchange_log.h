/*
 * renderctl's -v/--verbose: one line on stderr for every action the library
 * sent, with the renderer, the action, its outcome and the time it took,
 * from the library's exchange trace.
 */
#ifndef RENDERCTL_EXCHANGE_LOG_H
#define RENDERCTL_EXCHANGE_LOG_H

#include <string>

namespace renderctl {

// The line for one exchange (without "renderctl: " and the line end): the
// renderer's name (or UDN), quoted and made safe for a terminal, the
// action, "ok" or the error described, and the milliseconds.
std::string exchange_line(const char *name, const char *udn, const char *action, int status,
                          long milliseconds);

// Starts printing the lines (until the process ends).
void enable_exchange_log();

}  // namespace renderctl

#endif
