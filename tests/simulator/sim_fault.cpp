/*
 * The per-renderer fault queue and the names of faults on the control
 * channel.
 */
#include "sim_fault.h"

#include <array>
#include <utility>

namespace rcsim {

void FaultPlan::add(const std::string &action, unsigned count, const Fault &fault) {
    // A zero count must not be queued: take() decrements before it tests, so an unsigned 0 would
    // wrap to the largest value and the fault would practically never run out.
    if (count == 0) return;
    entries_.push_back(Entry{action, count, fault});
}

std::optional<Fault> FaultPlan::take(const std::string &action) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        // Queue order decides, not how specific the name is: with "*" queued for two uses and then
        // "Play" for one, two Play calls use up the wildcard and the third gets the Play fault.
        if (it->action != "*" && it->action != action) continue;
        // Copied first, because the erase below destroys the entry the iterator points to.
        Fault fault = it->fault;
        if (--it->left == 0) entries_.erase(it);
        return fault;
    }
    return std::nullopt;
}

namespace {

constexpr std::array<std::pair<Garble, const char *>, 5> kGarbleNames{{
    {Garble::kOversized, "oversized"},
    {Garble::kNoMarkers, "nomarkers"},
    {Garble::kUnterminatedEntity, "entity"},
    {Garble::kInvalidUtf8, "utf8"},
    {Garble::kManyEntries, "many"},
}};

constexpr std::array<std::pair<Reply, const char *>, 8> kReplyNames{{
    {Reply::kError, "fail"},
    {Reply::kDelay, "delay"},
    {Reply::kDelayedError, "delayfail"},
    {Reply::kNoReply, "noreply"},
    {Reply::kCut, "cut"},
    {Reply::kMalformed, "malformed"},
    {Reply::kGarble, "garble"},
    {Reply::kEndlessTrailer, "endlesstrailer"},
}};

}  // namespace

const char *reply_name(Reply reply) {
    for (const auto &[value, name] : kReplyNames)
        if (value == reply) return name;
    return "?";
}

const char *garble_name(Garble garble) {
    for (const auto &[value, name] : kGarbleNames)
        if (value == garble) return name;
    return "?";
}

// The match is exact and case-sensitive; an unknown word gives no value instead of a default kind.
std::optional<Garble> garble_from_name(const std::string &name) {
    for (const auto &[value, text] : kGarbleNames)
        if (name == text) return value;
    return std::nullopt;
}

}  // namespace rcsim
