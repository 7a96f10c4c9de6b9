/*
 * What the double's files share among themselves (not for tests): the
 * misuse count, the reset generation, and the one list every recorded
 * action goes to, renderers' and servers' alike, so that sd_action_at()
 * and sd_complete() serve both.
 */
#ifndef DOUBLE_INTERNAL_H
#define DOUBLE_INTERNAL_H

#include <cstdint>
#include <string>

#include "stack_double.h"

namespace sd_internal {

void misuse(const std::string &what);
uint64_t generation();
// Appends a record of the call, with copies of every argument, not yet
// accepted; the caller decides.
sd_action &record_action(void *handle, const char *service_type, const char *action,
                         const varstruct *args, UpnpapiCliActionDone done, void *cookie);
// Whether sd_refuse_actions() refuses the submission at hand (counted).
bool refuse_next();
// The servers' part of sd_reset (server_double.cpp).
void reset_servers();

}  // namespace sd_internal

#endif
