/*
 * The index beside g_device_list: hash chains by device handle and by UDN,
 * so that finding a renderer costs the same with a thousand listed as with
 * one. Events and completions name a renderer by its handle, commands by
 * its UDN; both used to walk the list.
 *
 * The chains run through links kept in the record's own block, after the
 * public record (renderer_record_block_size), and the bucket heads are
 * fixed: the index allocates nothing and cannot fail. Records join at the
 * tail of their chains, as they do of the list, so the first match in a
 * chain is the first in the list: a UDN or handle listed twice (a renderer
 * that moved while the library was stopped) finds the same record as a
 * walk of the list would.
 *
 * The block also carries the one piece of private state a record has: the
 * mark that renderer_device_lost is releasing it.
 */
#define RC_MODULE "rendercli_device"
#include "rendercli_private.h"

#include <cstddef>
#include <cstring>

namespace {

struct record_links {
    renderer_device *next_by_handle;
    renderer_device *next_by_udn;
    uint32_t udn_hash;
    // Not an index matter, but the block's: the record is being released.
    bool leaving;
};

// The block behind a record. The record comes first, so a record's address
// is its block's.
struct indexed_record {
    renderer_device record;
    record_links links;
};
static_assert(offsetof(indexed_record, record) == 0, "a record's address is its block's");

constexpr size_t kBuckets = 256;  // a power of two
static_assert((kBuckets & (kBuckets - 1)) == 0, "bucket count is a power of two");

renderer_device *g_by_handle[kBuckets];
renderer_device *g_by_udn[kBuckets];

record_links &links_of(renderer_device *record) {
    return reinterpret_cast<indexed_record *>(record)->links;
}

const record_links &links_of(const renderer_device *record) {
    return reinterpret_cast<const indexed_record *>(record)->links;
}

// Handles are pointers to records of the stack's: the low bits say little.
size_t handle_bucket(const void *device) {
    uintptr_t v = reinterpret_cast<uintptr_t>(device);
    v ^= v >> 4;
    v ^= v >> 12;
    v ^= v >> 20;
    return v & (kBuckets - 1);
}

// FNV-1a over the UDN.
uint32_t udn_hash(const char *udn) {
    uint32_t h = 2166136261u;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(udn); *p; ++p)
        h = (h ^ *p) * 16777619u;
    return h;
}

size_t udn_bucket(uint32_t hash) { return (hash ^ (hash >> 16)) & (kBuckets - 1); }

void append(renderer_device **head, renderer_device *record, renderer_device *record_links::*next) {
    renderer_device **link = head;
    while (*link != nullptr) link = &(links_of(*link).*next);
    *link = record;
    links_of(record).*next = nullptr;
}

void remove(renderer_device **head, renderer_device *record, renderer_device *record_links::*next) {
    for (renderer_device **link = head; *link != nullptr; link = &(links_of(*link).*next)) {
        if (*link == record) {
            *link = links_of(record).*next;
            links_of(record).*next = nullptr;
            return;
        }
    }
}

}  // namespace

size_t renderer_record_block_size(void) { return sizeof(indexed_record); }

void renderer_index_add(renderer_device *record) {
    record_links &links = links_of(record);
    links.udn_hash = udn_hash(record->udn);
    append(&g_by_handle[handle_bucket(record->handle)], record, &record_links::next_by_handle);
    append(&g_by_udn[udn_bucket(links.udn_hash)], record, &record_links::next_by_udn);
}

void renderer_index_remove(renderer_device *record) {
    remove(&g_by_handle[handle_bucket(record->handle)], record, &record_links::next_by_handle);
    remove(&g_by_udn[udn_bucket(links_of(record).udn_hash)], record, &record_links::next_by_udn);
}

renderer_device *renderer_index_find_handle(void *device) {
    for (renderer_device *r = g_by_handle[handle_bucket(device)]; r != nullptr;
         r = links_of(r).next_by_handle)
        if (r->handle == device) return r;
    return nullptr;
}

renderer_device *renderer_index_find_udn(const char *udn) {
    const uint32_t hash = udn_hash(udn);
    for (renderer_device *r = g_by_udn[udn_bucket(hash)]; r != nullptr; r = links_of(r).next_by_udn)
        if (links_of(r).udn_hash == hash && std::strcmp(r->udn, udn) == 0) return r;
    return nullptr;
}

void renderer_record_set_leaving(renderer_device *record) { links_of(record).leaving = true; }

int renderer_record_leaving(const renderer_device *record) { return links_of(record).leaving; }
