/*
 * The per-source datagram budget (see source_budget.h), in thousandths of
 * a datagram so that a slow rate fills without rounding to nothing.
 */
#include "source_budget.h"

namespace ssdp {

SourceBudget::SourceBudget(unsigned burst, unsigned per_second)
    : capacity_milli_(int64_t{burst == 0 ? 1u : burst} * 1000), per_second_(per_second) {
    shared_.used = true;
    shared_.milli = capacity_milli_;
}

void SourceBudget::fill(Bucket &b, int64_t now_ms) const {
    if (now_ms <= b.at_ms) return;  // a clock that stood still or went back
    const int64_t elapsed = now_ms - b.at_ms;
    // Capped before multiplying: a long quiet time fills the bucket, no more.
    const int64_t add = elapsed >= 1000000 ? capacity_milli_ : elapsed * per_second_;
    b.milli = b.milli + add >= capacity_milli_ ? capacity_milli_ : b.milli + add;
    b.at_ms = now_ms;
}

bool SourceBudget::take_from(Bucket &b, int64_t now_ms) {
    fill(b, now_ms);
    b.heard_ms = now_ms;
    if (b.milli < 1000) return false;
    b.milli -= 1000;
    return true;
}

bool SourceBudget::spent(uint32_t source_be, int64_t now_ms) {
    for (Bucket &b : slots_) {
        if (b.used && b.source_be == source_be) {
            fill(b, now_ms);
            return b.milli < 1000;
        }
    }
    return false;
}

bool SourceBudget::take(uint32_t source_be, int64_t now_ms) {
    Bucket *free_slot = nullptr;
    Bucket *idle = nullptr;
    for (Bucket &b : slots_) {
        if (b.used && b.source_be == source_be) return take_from(b, now_ms);
        if (!b.used) {
            if (!free_slot) free_slot = &b;
            continue;
        }
        fill(b, now_ms);
        if (b.milli == capacity_milli_ && (!idle || b.heard_ms < idle->heard_ms)) idle = &b;
    }
    Bucket *slot = free_slot ? free_slot : idle;
    if (!slot) return take_from(shared_, now_ms);
    slot->used = true;
    slot->source_be = source_be;
    slot->milli = capacity_milli_;
    slot->at_ms = now_ms;
    return take_from(*slot, now_ms);
}

}  // namespace ssdp
