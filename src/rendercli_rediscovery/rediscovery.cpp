/*
 * The one observer of repeated announcements (rediscovery.h). The registry
 * reads it when such an announcement arrives; the application interface
 * sets it for as long as it runs.
 */
#define RC_MODULE "rendercli_rediscovery"
#include "rendercli_private.h"
#include "rendercli_rediscovery/rediscovery.h"

namespace {

rediscovery_observer g_observer = nullptr;

}  // namespace

void rc_set_rediscovery_observer(rediscovery_observer observer) { g_observer = observer; }

rediscovery_observer rc_rediscovery_observer(void) { return g_observer; }
