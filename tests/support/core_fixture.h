/*
 * Fixture for the unit suites: a started-from-scratch library on the stack
 * double and the virtual clock, a recorder of every callback as one line of
 * text, and a teardown that returns the library to its load state and
 * fails the test on a leaked block or a misuse of the double or the timers.
 *
 * Callback lines (NULL strings print as "(null)"):
 *   found UDN NAME LOCATION            lost UDN
 *   event UDN SID VAR VALUE            state UDN STATE
 *   duration UDN TEXT                  position UDN TEXT
 *   media UDN CLASS TITLE|ARTIST|ALBUM|ART|GENRE
 *   value UDN WHAT N                   sink UDN WHAT AUDIO|IMAGE|VIDEO
 *   response OP ERROR OWNER UDN TAG    (OWNER as an unsigned integer)
 */
#ifndef CORE_FIXTURE_H
#define CORE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "rendercli.h"
#include "runtime_services.h"
#include "stack_double.h"
#include "upnpapi_cli.h"
#include "virtual_clock.h"

namespace rctest {

// Virtual time at the start of every test (a plausible wall-clock value).
constexpr int64_t kEpoch = 1'700'000'000;

struct Recorder {
    std::vector<std::string> log;
    // Optional hooks run after the line is logged (for re-entrancy tests).
    std::function<void(int op, int error, void *owner, const char *udn, int tag)> on_response;
    std::function<void(const char *udn)> on_found;
    std::function<void(const char *udn)> on_lost;
    std::function<void(const char *udn, const char *what, int value)> on_value;
    void clear();
};
Recorder &recorder();

// A table with all ten members recording into recorder().
rendercli_callbacks recording_callbacks();

#ifdef RC_TEST_DATA_DIR
// The text of a file in tests/data, without its final line break.
inline std::string data_file(const char *name) {
    std::ifstream in(std::string(RC_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    std::ostringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}
#endif

inline void *owner(uintptr_t n) { return reinterpret_cast<void *>(n); }

// A text escaped once (& < > "), as a state-variable value stands in a
// NOTIFY body.
inline std::string escaped(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

class CoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // rendercli_init with the recording table (or the given one); expects 0.
    void start();
    void start(const rendercli_callbacks &table);
    // A new device with the three AV services, announced with this UDN.
    void *announce(const char *udn,
                   const char *location = "http://192.0.2.10:49152/description.xml",
                   const char *name = "Living Room");
    std::vector<std::string> &log() { return recorder().log; }
    // Lines logged since the previous call of take().
    std::vector<std::string> take();
    std::string joined() const;  // whole log, one line per entry

private:
    size_t taken_ = 0;
};

// The service ids of the three services a renderer of the double offers.
constexpr const char kAvtSid[] = "urn:upnp-org:serviceId:AVTransport";
constexpr const char kRcsSid[] = "urn:upnp-org:serviceId:RenderingControl";
constexpr const char kCmSid[] = "urn:upnp-org:serviceId:ConnectionManager";

// Started, with one renderer announced under kOneUdn and the log taken.
constexpr const char kOneUdn[] = "uuid:renderer-1";
class OneRendererTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        start();
        device = announce(kOneUdn);
        record = renderer_device_find_by_udn(kOneUdn);
        ASSERT_NE(record, nullptr);
        take();
    }
    void *device = nullptr;
    renderer_device *record = nullptr;
};

}  // namespace rctest

#endif
