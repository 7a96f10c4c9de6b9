/*
 * GetPositionInfo: the request the position poll sends and its completion,
 * which reports "RelTime" as the position and keeps the renderer's track
 * duration up to date from "TrackDuration" while it plays.
 *
 * The cookie is the renderer record's own UDN string and dies with the
 * record, which may be released and replaced while a request is in flight.
 * The completion therefore never reads it: it finds the record by the
 * device handle and reports with that record's UDN.
 */
#define RC_MODULE "rendercli_request"
#include "rendercli_private.h"

#include <cstring>
#include <string_view>

namespace {

constexpr char kAction[] = "GetPositionInfo";
constexpr std::string_view kRelTime = "RelTime";
constexpr std::string_view kTrackDuration = "TrackDuration";
constexpr size_t kFieldSize = 20;  // at most 19 characters are kept

void copy_field(char (&out)[kFieldSize], const char *text) {
    std::strncpy(out, text, kFieldSize - 1);
    out[kFieldSize - 1] = '\0';
}

// The whole value against the stored text, so that a value too long to
// store differs at every reply.
bool same_duration(const char *value, const char (&stored)[kFieldSize]) {
    return std::strcmp(value, stored) == 0;
}

}  // namespace

int get_position_request(void *device, const char *udn) {
    varstruct *args = nullptr;
    varstruct *node = rendercli_alloc_varstruct(&args, "InstanceID", "0");
    // A node whose copies failed would send an action without its argument.
    if (node == nullptr || node->name == nullptr || node->value == nullptr) {
        rendercli_free_varlist(args);
        return RENDERCLI_E_FAILED;
    }
    int submitted = UpnpapiCliActionAsync(device, kAction, args, get_position_request_done,
                                          const_cast<char *>(udn));
    rendercli_free_varlist(args);  // the stack keeps no reference to it
    return submitted == 0 ? 0 : RENDERCLI_E_FAILED;
}

int get_position_request_done(void *device, void *cookie, int error, varstruct *results) {
    renderer_device *record = renderer_device_find_by_handle(device);
    if (results == nullptr || cookie == nullptr || record == nullptr) return 0;

    for (const varstruct *entry = results; entry != nullptr; entry = entry->next) {
        if (entry->name == nullptr || entry->value == nullptr) continue;
        if (kRelTime == entry->name) {
            char position[kFieldSize];
            copy_field(position, entry->value);
            rendercli_get_position_response(error, record->udn, position);
        } else if (record->playing != 0 && kTrackDuration == entry->name &&
                   !same_duration(entry->value, record->track_duration)) {
            copy_field(record->track_duration, entry->value);
            if (pFktRendererTransDurationEvent != nullptr)
                pFktRendererTransDurationEvent(record->udn, record->track_duration);
        } else {
            continue;
        }
        // A callback may have re-entered the library; look the record up
        // again rather than trust the pointer.
        record = renderer_device_find_by_handle(device);
        if (record == nullptr) return 0;
    }
    return 0;
}
