/*
 * What a simulated renderer does wrong, and when. A test queues faults per
 * action name; each invocation of that action takes the oldest fault that
 * still has uses left. "*" stands for every action. A renderer without a
 * queued fault behaves like a well-made one.
 */
#ifndef RCSIM_SIM_FAULT_H
#define RCSIM_SIM_FAULT_H

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

namespace rcsim {

// How the reply to one action invocation goes wrong.
enum class Reply {
    kError,           // SOAP fault with `upnp_error`
    kDelay,           // a normal reply, `delay_ms` late
    kDelayedError,    // the SOAP fault, `delay_ms` late
    kNoReply,         // held until the renderer goes away
    kCut,             // part of an HTTP response, then the connection closes
    kMalformed,       // a whole HTTP response whose SOAP body is not XML
    kGarble,          // a normal reply whose text out-values are garbled
    kEndlessTrailer,  // a chunked reply whose last chunk is followed by "0\r\n" without end
};

// The kinds of bad text a renderer sends, in replies and in events.
enum class Garble {
    kOversized,           // `size` bytes of content where a short value belongs
    kNoMarkers,           // well-formed, but none of the expected elements
    kUnterminatedEntity,  // entities and markers cut off, also at the very end
    kInvalidUtf8,         // byte sequences that are not UTF-8
    kManyEntries,         // `size` protocol-info entries (or a long list)
};

struct Fault {
    Reply reply = Reply::kError;
    int upnp_error = 501;
    unsigned delay_ms = 0;
    Garble garble = Garble::kNoMarkers;
    size_t size = 0;
};

class FaultPlan {
public:
    void add(const std::string &action, unsigned count, const Fault &fault);
    // The fault for this invocation, consuming one use; none when clean.
    std::optional<Fault> take(const std::string &action);
    void clear() { entries_.clear(); }
    bool empty() const { return entries_.empty(); }

private:
    struct Entry {
        std::string action;
        unsigned left;
        Fault fault;
    };
    std::deque<Entry> entries_;
};

// Names used by the control channel and in test output.
const char *reply_name(Reply reply);
const char *garble_name(Garble garble);
std::optional<Garble> garble_from_name(const std::string &name);

}  // namespace rcsim

#endif
