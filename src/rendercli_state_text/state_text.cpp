/*
 * Passing a renderer's own transport state text on to the one observer,
 * bounded: the text is often the head of a whole LastChange value, so only
 * its first kStateTextMax bytes are ever measured.
 */
#define RC_MODULE "rendercli_state_text"
#include "rendercli_private.h"
#include "rendercli_state_text/state_text.h"

#include <cstring>

namespace {

state_text_observer g_observer = nullptr;

}  // namespace

void rc_set_state_text_observer(state_text_observer observer) { g_observer = observer; }

void rc_report_state_text(const char *udn, const char *text, size_t length) {
    if (g_observer == nullptr || udn == nullptr || text == nullptr) return;
    const size_t bound = length < kStateTextMax ? length : kStateTextMax;
    g_observer(udn, text, strnlen(text, bound));
}
