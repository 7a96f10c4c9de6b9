/*
 * How many datagrams each source address may have handed on: a bucket per
 * address that holds `burst` of them and fills again at `per_second`, in
 * a small table. A flooding host empties its own bucket and no other; its
 * surplus is dropped before any handler sees it.
 *
 * The table is bounded: a new address takes a free slot, or the slot of
 * the least recently heard address whose bucket is full again (it has
 * been quiet for a while). When every slot is busy the newcomers share one
 * bucket, so made-up source addresses cannot multiply the budget.
 */
#ifndef RC_SSDP_SOURCE_BUDGET_H
#define RC_SSDP_SOURCE_BUDGET_H

#include <cstddef>
#include <cstdint>

namespace ssdp {

constexpr size_t kSourceSlots = 32;

class SourceBudget {
public:
    SourceBudget(unsigned burst, unsigned per_second);
    // Takes one datagram from the bucket of `source_be` at `now_ms`: false
    // when it is empty.
    bool take(uint32_t source_be, int64_t now_ms);
    // Whether `source_be` has a bucket of its own and it is empty at
    // `now_ms`: whatever it sends now is dropped, so it need not be read.
    bool spent(uint32_t source_be, int64_t now_ms);

private:
    struct Bucket {
        uint32_t source_be = 0;
        bool used = false;
        int64_t milli = 0;     // datagrams left, in thousandths
        int64_t at_ms = 0;     // when it was last filled
        int64_t heard_ms = 0;  // when its source last sent
    };
    void fill(Bucket &b, int64_t now_ms) const;
    bool take_from(Bucket &b, int64_t now_ms);

    int64_t capacity_milli_;
    int64_t per_second_;
    Bucket slots_[kSourceSlots];
    Bucket shared_;
};

}  // namespace ssdp

#endif
