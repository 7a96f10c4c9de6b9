/*
 * The per-renderer position poll: a one-shot 3-second timer in the record's
 * posinfo_timer slot that sends GetPositionInfo and re-arms itself from its
 * own handler for as long as the library runs and nobody cancels it.
 *
 * Arming goes only through an empty slot, so asking again while a poll is
 * armed neither adds a timer nor restarts the period.
 */
#define RC_MODULE "rendercli_device"
#include "rendercli_private.h"

namespace {
constexpr int kPollPeriodSeconds = 3;
}  // namespace

void renderer_set_posinfo_timer(renderer_device *record) {
    if (record == nullptr || record->posinfo_timer != nullptr) return;
    if (record->media_class == RENDERCLI_CLASS_IMAGE) return;  // a still image has no position
    rendercli_setup_timeout(&record->posinfo_timer, kPollPeriodSeconds,
                            renderer_posinfo_timer_expired, record);
}

void renderer_remove_posinfo_timer(renderer_device *record) {
    if (record == nullptr) return;
    rendercli_remove_timeout(&record->posinfo_timer);
}

void renderer_posinfo_timer_expired(void *timer_value, void *context) {
    (void)timer_value;
    if (rendercli_running == 0) return;  // the poll ends with the library
    auto *record = static_cast<renderer_device *>(context);
    // Sent whether or not the previous poll was answered; a refusal is
    // simply followed by the next poll.
    (void)get_position_request(record->handle, record->udn);
    renderer_set_posinfo_timer(record);
}
