/*
 * The host name, read once with gethostname and kept in a static buffer for
 * the life of the process (callers never release it).
 */
#include "runtime_services.h"

#include <unistd.h>

#include <cstring>

namespace {

// HOST_NAME_MAX is 64 on Linux; the extra byte always holds the NUL that
// gethostname omits when it truncates.
char g_hostname[256];

void read_hostname() {
    if (gethostname(g_hostname, sizeof g_hostname - 1) != 0 || g_hostname[0] == '\0')
        std::strcpy(g_hostname, "localhost");
    g_hostname[sizeof g_hostname - 1] = '\0';
}

}  // namespace

extern "C" const char *csock_hostname(void) {
    // A function-local static runs the read exactly once, thread-safely.
    static const bool ready = (read_hostname(), true);
    (void)ready;
    return g_hostname;
}
