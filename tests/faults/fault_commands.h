/*
 * The library's commands by the SOAP action each sends, so that fault
 * tables can name an action and have the matching command issued.
 */
#ifndef RCFAULT_FAULT_COMMANDS_H
#define RCFAULT_FAULT_COMMANDS_H

#include <string>

namespace rcfault {

// Issues the command that sends `action` to the renderer; the command's
// result (0 when its request was registered).
int issue(const std::string &action, void *owner, const std::string &udn, int tag);
// The operation code that reports `action`.
int operation_of(const std::string &action);

}  // namespace rcfault

#endif
