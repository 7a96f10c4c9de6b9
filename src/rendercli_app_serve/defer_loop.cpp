/*
 * The deferral the application layer asks of its platform, as a call due
 * now on the library's loop: it runs once the stack's callback that asked
 * for it has returned to the loop.
 */
#include "app_private.h"
#include "stack_loop.h"

extern "C" void rc_app_defer_platform(void (*run)(void)) {
    rcloop::defer([](void *data) { reinterpret_cast<void (*)(void)>(data)(); },
                  reinterpret_cast<void *>(run));
}
