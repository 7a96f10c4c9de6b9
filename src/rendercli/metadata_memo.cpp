/*
 * The metadata last decoded from AVTransport events, kept by its text. A
 * renderer repeats its track's metadata in LastChange after LastChange
 * while the track plays (each change of state, some every second), and
 * decoding it is most of what such an event costs; a text met before is
 * answered with the fields it gave then.
 *
 * Entries are found by the exact text (and where the value was cut), never
 * by renderer, so no entry can give the fields of another text. Each
 * renderer replaces its own older entry; the table holds a fixed number,
 * the least recently used going first, and texts longer than kMaxText are
 * not kept but decoded every time, so the memo's size is fixed whatever
 * the renderers send. An entry may also hold the escaped event text its
 * metadata text was unescaped from; an event whose rest is that same text
 * is answered without unescaping it (event_dispatcher.cpp). A found entry
 * is copied out before it is reported:
 * a callback may stop the library (which empties the table) or, through
 * the stack, have another event kept.
 */
#define RC_MODULE "rendercli"
#include "rendercli_private.h"
#include "rendercli/metadata_memo.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr size_t kEntries = 8;
constexpr size_t kMaxText = 4096;
constexpr size_t kFieldCount = 5;
constexpr size_t kRow = sizeof(rc_memo_fields::text[0]);

// Entries are static storage, not allocated: the memo takes no allocation
// that could fail or outlive a call, and its pages are touched only once
// renderers use them (about 9.5 KiB each, 76 KiB for the whole table).
constexpr size_t kNoWire = SIZE_MAX;

struct memo_entry {
    bool filled = false;
    const void *owner = nullptr;
    size_t length = 0;
    size_t cut = 0;
    size_t wire_length = kNoWire;  // of `wire`, when the entry has one
    int media_class = 0;
    bool present[kFieldCount] = {};
    uint64_t used = 0;
    uint16_t field_length[kFieldCount] = {};
    char text[kMaxText];
    char wire[kMaxText];
    char field[kFieldCount][kRow];
};
static_assert(kRow - 1 <= UINT16_MAX, "a field's length fits its slot");

memo_entry g_entries[kEntries];
uint64_t g_uses = 0;

void remember_wire(memo_entry &e, rc_memo_wire wire) {
    if (wire.text == nullptr || e.cut != SIZE_MAX) return;
    if (wire.length > kMaxText) {
        e.wire_length = kNoWire;
        return;
    }
    std::memcpy(e.wire, wire.text, wire.length);
    e.wire_length = wire.length;
}

bool copy_out(memo_entry &e, rc_memo_fields *out) {
    e.used = ++g_uses;
    out->media_class = e.media_class;
    for (size_t i = 0; i < kFieldCount; ++i) {
        out->field[i] = nullptr;
        if (!e.present[i]) continue;
        std::memcpy(out->text[i], e.field[i], e.field_length[i] + size_t{1});
        out->field[i] = out->text[i];
    }
    return true;
}

}  // namespace

bool rc_metadata_memo_find(const char *text, size_t length, size_t cut, rc_memo_fields *out,
                           rc_memo_wire wire) {
    for (memo_entry &e : g_entries) {
        if (!e.filled || e.length != length || e.cut != cut ||
            std::memcmp(e.text, text, length) != 0)
            continue;
        remember_wire(e, wire);
        return copy_out(e, out);
    }
    return false;
}

bool rc_metadata_memo_find_wire(rc_memo_wire wire, rc_memo_fields *out) {
    for (memo_entry &e : g_entries) {
        if (e.filled && e.wire_length == wire.length &&
            std::memcmp(e.wire, wire.text, wire.length) == 0)
            return copy_out(e, out);
    }
    return false;
}

void rc_metadata_memo_keep(const void *owner, const char *text, size_t length, size_t cut,
                           int media_class, const char *const field[5], rc_memo_wire wire) {
    if (length > kMaxText) return;
    size_t field_length[kFieldCount] = {};
    for (size_t i = 0; i < kFieldCount; ++i) {
        if (field[i] == nullptr) continue;
        field_length[i] = std::strlen(field[i]);
        if (field_length[i] >= kRow) return;
    }

    // The renderer's own older entry, else an empty one, else the least
    // recently used.
    memo_entry *slot = nullptr;
    for (memo_entry &e : g_entries)
        if (e.filled && e.owner == owner) slot = &e;
    for (memo_entry &e : g_entries)
        if (slot == nullptr && !e.filled) slot = &e;
    if (slot == nullptr) {
        slot = &g_entries[0];
        for (memo_entry &e : g_entries)
            if (e.used < slot->used) slot = &e;
    }

    memo_entry &e = *slot;
    e.filled = true;
    e.owner = owner;
    e.length = length;
    e.cut = cut;
    e.media_class = media_class;
    e.used = ++g_uses;
    e.wire_length = kNoWire;
    std::memcpy(e.text, text, length);
    for (size_t i = 0; i < kFieldCount; ++i) {
        e.present[i] = field[i] != nullptr;
        e.field_length[i] = static_cast<uint16_t>(field_length[i]);
        if (e.present[i]) std::memcpy(e.field[i], field[i], field_length[i] + 1);
    }
    remember_wire(e, wire);
}

void rc_metadata_memo_clear() {
    for (memo_entry &e : g_entries) e.filled = false;
}
