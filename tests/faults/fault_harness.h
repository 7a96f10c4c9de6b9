/*
 * Fixture of the fault tests: the library as librendercli.so.1 is made
 * (core, runtime services, GLib timers, GUPnP adapter) driven only through
 * its public interface, against simulated renderers in the same process
 * and GLib main loop. Every callback is recorded with the time it came.
 *
 * Waits are bounded and run the main loop; nothing sleeps. Each test runs
 * in a network namespace of its own (see fault_main.cpp).
 */
#ifndef RCFAULT_FAULT_HARNESS_H
#define RCFAULT_FAULT_HARNESS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rendercli.h"
#include "sim_renderer.h"

namespace rcfault {

// One callback the application received.
struct Call {
    std::string kind;  // found lost event state duration position media value sink response
    std::string udn;
    std::vector<std::optional<std::string>> text;  // the string arguments, in order
    int op = 0, error = 0, tag = 0, number = 0;    // response / value / media class
    int64_t at_ms = 0;                             // since the fixture started
};

class FaultTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A simulated renderer, started at once.
    rcsim::Renderer &add_renderer(const std::string &name, unsigned max_age = 1800);
    rcsim::Renderer &add_renderer(const rcsim::RendererOptions &options);
    // rendercli_init on lo with this action timeout; waits until every
    // renderer added so far is found and has delivered its first events.
    void start_library(unsigned action_timeout_ms = 1500, bool await = true);
    // rendercli_deinit; the milliseconds until the stop was reported, or -1
    // when it was not within `timeout_ms`.
    int64_t stop_library(unsigned timeout_ms = 5000);
    // Waits for one renderer added after the start.
    void await_ready(const rcsim::Renderer &renderer);

    // Runs the main loop until `done` holds or `timeout_ms` passed.
    bool run_until(const std::function<bool()> &done, unsigned timeout_ms);
    // Runs the main loop for `ms` (lets late replies and events arrive).
    void settle(unsigned ms);

    // Calls received so far, of one kind for one UDN ("" for any UDN).
    std::vector<Call> calls(const std::string &kind, const std::string &udn = "") const;
    // Waits for the response with this tag.
    std::optional<Call> wait_response(int tag, unsigned timeout_ms);
    std::optional<Call> wait_call(const std::string &kind, const std::string &udn,
                                  unsigned timeout_ms, size_t already = 0);
    int64_t now_ms() const;
    // Forgets the calls received so far.
    void reset_calls();

    // A fresh owner pointer, so that no two requests count as duplicates.
    void *next_owner();
    // The renderer still answers: a GetVolume reaches render_value with
    // the simulator's volume.
    void expect_serves(const rcsim::Renderer &renderer);
    // Live blocks of the tracked allocator.
    size_t live() const;
    // Waits (bounded) until the library holds `level` live blocks again,
    // and returns what it holds.
    size_t live_back_to(size_t level, unsigned timeout_ms = 3000);
    // A line for the fault table printed at the end of the run.
    void report(const std::string &fault, const std::string &outcome, size_t before, size_t after);

    std::vector<std::unique_ptr<rcsim::Renderer>> renderers_;

private:
    bool started_ = false;
};

}  // namespace rcfault

#endif
