/*
 * The renderer registry: one renderer_device record per renderer the stack
 * announced, in g_device_list in order of discovery; the found and lost
 * handlers the stack calls; and the lookups by UDN and by device handle,
 * answered by the index beside the list (registry_index.cpp).
 *
 * A record is released only when its renderer is lost while the library
 * runs. Before that, everything that can still reach the record is cut
 * off: its position poll, its pending requests, and the retry tickets that
 * a timer or the stack still holds. While its lost callback runs the record
 * is still listed but marked as leaving: a second loss of it is ignored and
 * commands for it are refused.
 */
#define RC_MODULE "rendercli_device"
#include "rendercli_private.h"
#include "rendercli_rediscovery/rediscovery.h"

#include <cstring>

renderer_device *g_device_list = nullptr;

namespace {

// Frees the record's own strings and the record; it must be unlinked and
// its timers cancelled already.
void release_record(renderer_device *record) {
    rc_free(record->udn);
    rc_free(record->location);
    rc_free(record);
}

void unlink_record(renderer_device *record) {
    for (renderer_device **link = &g_device_list; *link != nullptr; link = &(*link)->next) {
        if (*link == record) {
            *link = record->next;
            record->next = nullptr;
            renderer_index_remove(record);
            return;
        }
    }
}

// Calls `report`, if set, with the description's UDN, pass-through value,
// display name unescaped (or null) and location.
void report_found(const UpnpapiCliDeviceDesc *desc,
                  void (*report)(const char *, void *, const char *, const char *)) {
    char *name = nullptr;
    if (desc->friendly_name != nullptr) {
        name = rc_strdup(desc->friendly_name);
        if (name != nullptr) MiniXML_unescape_chars(&name);
    }
    if (report != nullptr) report(desc->udn, desc->passthrough, name, desc->location);
    rc_free(name);
}

}  // namespace

renderer_device *renderer_device_add(const char *udn, void *device, const char *location) {
    if (udn == nullptr || device == nullptr) return nullptr;
    // The block holds the index's links after the record.
    auto *record = static_cast<renderer_device *>(rc_calloc(1, renderer_record_block_size()));
    if (record == nullptr) return nullptr;
    record->media_class = RENDERCLI_CLASS_NONE;
    record->handle = device;
    record->udn = rc_strdup(udn);
    if (record->udn != nullptr && location != nullptr) record->location = rc_strdup(location);
    if (record->udn == nullptr || record->location == nullptr) {
        release_record(record);
        return nullptr;
    }
    record->restart.timer = nullptr;

    renderer_device **tail = &g_device_list;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = record;
    renderer_index_add(record);
    return record;
}

void renderer_device_found(void *device, const UpnpapiCliDeviceDesc *desc) {
    if (desc == nullptr || desc->accepted == 0 || device == nullptr || desc->udn == nullptr ||
        desc->location == nullptr)
        return;

    renderer_device *known = renderer_device_find_by_udn(desc->udn);
    if (known != nullptr) {
        if (std::strcmp(known->location, desc->location) == 0) {
            // A repeat: no found call. With the record's own handle, after
            // a restart, it says that the handle reaches the renderer again.
            if (rendercli_running != 0 && known->handle == device &&
                rc_rediscovery_observer() != nullptr)
                report_found(desc, rc_rediscovery_observer());
            return;
        }
        renderer_device_lost(known->handle, nullptr);  // moved: ignored while stopped
    }

    if (renderer_device_add(desc->udn, device, desc->location) == nullptr) return;
    if (rendercli_running == 0) return;
    report_found(desc, pFktRendererFound);
}

void renderer_device_lost(void *device, void *reserved) {
    (void)reserved;
    if (rendercli_running == 0) return;
    renderer_device *record = renderer_device_find_by_handle(device);
    // A loss of the same record from inside its lost callback: the outer
    // call still uses the record and releases it.
    if (record == nullptr || renderer_record_leaving(record)) return;
    renderer_record_set_leaving(record);

    renderer_remove_posinfo_timer(record);
    rendercli_drop_requests(record->udn);
    if (pFktRendererLost != nullptr) pFktRendererLost(record->udn);
    unlink_record(record);

    // The lost callback may have armed the poll again through the exported
    // functions; no timer may outlive the record it points into.
    renderer_remove_posinfo_timer(record);
    // Tickets in flight learn of the release before the retry state goes.
    rc_restart_orphan(&record->restart);
    rendercli_free_restart_members(&record->restart);
    release_record(record);
}

// Both lookups go through the index (registry_index.cpp), which answers as
// a walk of the list from its head would.
renderer_device *renderer_device_find_by_udn(const char *udn) {
    if (udn == nullptr) return nullptr;
    return renderer_index_find_udn(udn);
}

renderer_device *renderer_device_find_by_handle(void *device) {
    return renderer_index_find_handle(device);
}

const char *renderer_device_get_udn_by_handle(void *device) {
    renderer_device *record = renderer_device_find_by_handle(device);
    return record ? record->udn : nullptr;
}
