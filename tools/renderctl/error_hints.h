/*
 * The next step to suggest after a refused command: for the UPnP errors a
 * new user meets most, and the stack's own failures, what to try instead,
 * with an example.
 */
#ifndef RENDERCTL_ERROR_HINTS_H
#define RENDERCTL_ERROR_HINTS_H

#include <string_view>

namespace renderctl {

// The hint for an operation (RENDERCLI_OP_*, either sign) that failed with
// this error (a UPnP error, or the stack's RENDERCLI_APP_E_*), or empty.
std::string_view error_hint(int operation, int error);

}  // namespace renderctl

#endif
