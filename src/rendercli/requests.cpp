/*
 * The pending-request registry: nodes of the application's requests in
 * order of registration, their release and unlinking, registration with
 * its refusals, completion of a renderer's InstanceID "0" requests through
 * the response callback, and withdrawal by owner.
 *
 * The response callback may re-enter the library (register, withdraw,
 * stop, drop a renderer). rendercli_response therefore unlinks and releases
 * each node before reporting it and searches again from the head
 * afterwards, never keeping a pointer into the list, nor the caller's UDN
 * text, across a callback.
 */
#define RC_MODULE "rendercli"
#include "rendercli_private.h"

#include <cstring>
#include <string_view>
#include <utility>

namespace {

constexpr std::string_view kCompletedInstance = "0";

// Stamped into every node at registration; 0 is never handed out.
uint64_t g_next_serial = 1;

bool same_text(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

// The link that points at the first node accepted by `match`, or the final
// null link when there is none.
template <typename Match>
pending_request **find_link(Match match) {
    pending_request **link = &rc_state().requests;
    while (*link != nullptr && !match(*link)) link = &(*link)->next;
    return link;
}

int unlink_and_free(pending_request **link) {
    if (*link == nullptr) return -1;
    pending_request *node = *link;
    *link = node->next;
    rendercli_free_request(&node);
    return 0;
}

}  // namespace

void rendercli_free_request(pending_request **node) {
    if (node == nullptr || *node == nullptr) return;
    pending_request *doomed = *node;
    rc_free(doomed->instance_id);
    doomed->instance_id = nullptr;
    rc_free(doomed->udn);
    doomed->udn = nullptr;
    rc_free(doomed);
    *node = nullptr;
}

int rendercli_remove_request(pending_request *node) {
    if (node == nullptr) return -1;
    return unlink_and_free(find_link([node](pending_request *n) { return n == node; }));
}

int rc_remove_request_serial(uint64_t serial) {
    if (serial == 0) return -1;
    return unlink_and_free(find_link([serial](pending_request *n) { return n->serial == serial; }));
}

void rendercli_drop_requests(const char *udn) {
    if (udn == nullptr) return;
    pending_request **link = &rc_state().requests;
    while (*link != nullptr) {
        if (same_text((*link)->udn, udn))
            unlink_and_free(link);  // *link is now the node that followed
        else
            link = &(*link)->next;
    }
}

int rendercli_add_request(void *owner, const char *udn, const char *instance_id, int tag,
                          renderer_device **record, pending_request **node) {
    if (rendercli_running == 0 || rc_state().response == nullptr) return RENDERCLI_E_FAILED;

    renderer_device *found = renderer_device_find_by_udn(udn);
    // A renderer that is being released (its lost callback runs) takes no
    // new request: its requests are dropped already, and nothing would
    // ever complete one.
    if (found != nullptr && renderer_record_leaving(found)) found = nullptr;
    if (record != nullptr) *record = found;
    if (found == nullptr) return RENDERCLI_E_NORENDERER;
    if (instance_id == nullptr) return RENDERCLI_E_REQUEST;

    pending_request **tail = find_link([&](pending_request *n) {
        return n->owner == owner && same_text(n->instance_id, instance_id) &&
               same_text(n->udn, udn);
    });
    if (*tail != nullptr) return RENDERCLI_E_REQUEST;  // a duplicate is pending

    auto *fresh = static_cast<pending_request *>(rc_calloc(1, sizeof(pending_request)));
    if (fresh == nullptr) return RENDERCLI_E_REQUEST;
    fresh->owner = owner;
    fresh->instance_id = rc_strdup(instance_id);
    if (fresh->instance_id != nullptr) fresh->udn = rc_strdup(udn);
    if (fresh->udn == nullptr) {
        rendercli_free_request(&fresh);
        return RENDERCLI_E_REQUEST;
    }
    fresh->tag = tag;
    fresh->serial = g_next_serial++;

    // No allocation since the duplicate search, so `tail` still ends the list.
    *tail = fresh;
    if (node != nullptr) *node = fresh;
    return 0;
}

int rendercli_response(int operation, int error, const char *udn, const char *name, int notify) {
    (void)name;  // callers name the operation for diagnostics only
    if (udn == nullptr || rc_state().response == nullptr) return -1;

    // `udn` is often the renderer record's own text, which a report may
    // release (the application drops the renderer, or it moves while the
    // callback runs). From the first match on, the search and the reports
    // use that node's copy instead, which this call owns.
    char *key = nullptr;
    for (;;) {
        const char *wanted = key != nullptr ? key : udn;
        pending_request **link = find_link([wanted](pending_request *n) {
            return kCompletedInstance == n->instance_id && same_text(n->udn, wanted);
        });
        if (*link == nullptr) break;
        void *owner = (*link)->owner;
        int tag = (*link)->tag;
        if (key == nullptr) std::swap(key, (*link)->udn);
        unlink_and_free(link);
        // Read afresh: an earlier report may have stopped or restarted the
        // library and so replaced or cleared the callback.
        auto response = rc_state().response;
        if (notify != 0 && response != nullptr) response(operation, error, owner, key, tag);
    }
    rc_free(key);
    return 0;
}

int rendercli_delete_request(void *owner) {
    return unlink_and_free(find_link([owner](pending_request *n) { return n->owner == owner; }));
}
