/*
 * String lists: a growable array of owned strings, kept in the tracked
 * allocator under the module "stringlist". The core uses them for the MIME
 * types it gathers from protocol-info lists: appended one by one, checked
 * for duplicates without regard to case, and joined for the callback.
 */
#include "runtime_services.h"

#include <cstring>
#include <strings.h>

#define SL_ALLOC(count, size) slab_dcalloc((count), (size), "stringlist", __LINE__)
#define SL_STRNDUP(text, max) slab_dstrndup((text), (max), "stringlist", __LINE__)
#define SL_FREE(block) slab_cbcontext_free((block), "stringlist", __LINE__)

struct stringlist {
    char **items;
    size_t count;
    size_t capacity;
};

namespace {

constexpr size_t kFirstCapacity = 4;

// Makes room for one more entry; false when out of memory (list unchanged).
bool reserve_one(stringlist *list) {
    if (list->count < list->capacity) return true;
    size_t capacity = list->capacity ? list->capacity * 2 : kFirstCapacity;
    auto **items = static_cast<char **>(SL_ALLOC(capacity, sizeof(char *)));
    if (!items) return false;
    if (list->count) std::memcpy(items, list->items, list->count * sizeof(char *));
    SL_FREE(list->items);
    list->items = items;
    list->capacity = capacity;
    return true;
}

}  // namespace

extern "C" {

int stringlist_append_nstring(stringlist **list, const char *text, size_t len) {
    if (!list || !text) return -1;
    stringlist *target = *list;
    bool created = false;
    if (!target) {
        target = static_cast<stringlist *>(SL_ALLOC(1, sizeof(stringlist)));
        if (!target) return -1;
        created = true;
    }
    char *copy = reserve_one(target) ? SL_STRNDUP(text, len) : nullptr;
    if (!copy) {
        // A list made for this entry alone is not handed out empty.
        if (created) {
            SL_FREE(target->items);
            SL_FREE(target);
        }
        return -1;
    }
    target->items[target->count++] = copy;
    *list = target;
    return 0;
}

int stringlist_casenin(const stringlist *list, const char *text, size_t len) {
    if (!list || !text) return 0;
    size_t wanted = strnlen(text, len);
    for (size_t i = 0; i < list->count; ++i) {
        const char *item = list->items[i];
        if (std::strlen(item) == wanted && strncasecmp(item, text, wanted) == 0) return 1;
    }
    return 0;
}

char *stringlist_join(const stringlist *list, const char *sep) {
    if (!list || list->count == 0) return nullptr;
    if (!sep) sep = "";
    size_t sep_len = std::strlen(sep);
    size_t total = 1;
    for (size_t i = 0; i < list->count; ++i) total += std::strlen(list->items[i]);
    total += sep_len * (list->count - 1);
    auto *joined = static_cast<char *>(SL_ALLOC(total, 1));
    if (!joined) return nullptr;
    char *at = joined;
    for (size_t i = 0; i < list->count; ++i) {
        if (i) {
            std::memcpy(at, sep, sep_len);
            at += sep_len;
        }
        size_t len = std::strlen(list->items[i]);
        std::memcpy(at, list->items[i], len);
        at += len;
    }
    return joined;
}

void stringlist_free(stringlist **list) {
    if (!list || !*list) return;
    stringlist *target = *list;
    for (size_t i = 0; i < target->count; ++i) SL_FREE(target->items[i]);
    SL_FREE(target->items);
    SL_FREE(target);
    *list = nullptr;
}

size_t stringlist_count(const stringlist *list) { return list ? list->count : 0; }

const char *stringlist_at(const stringlist *list, size_t index) {
    return list && index < list->count ? list->items[index] : nullptr;
}

}  // extern "C"
