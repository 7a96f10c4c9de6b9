/*
 * Support for the fuzz targets: input splitting and the library on the
 * stack double.
 */
#include "fuzz_support.h"

#include <cstdlib>
#include <cstring>

#include "stack_double.h"
#include "virtual_clock.h"

namespace rcfuzz {

std::vector<std::string> split_fields(const uint8_t *data, size_t size, size_t count) {
    std::vector<std::string> fields;
    if (size == 0) return std::vector<std::string>(count);
    size_t at = 0;
    while (fields.size() + 1 < count && at <= size) {
        const void *nul = at < size ? std::memchr(data + at, 0, size - at) : nullptr;
        const size_t end =
            nul ? static_cast<size_t>(static_cast<const uint8_t *>(nul) - data) : size;
        fields.emplace_back(reinterpret_cast<const char *>(data + at), end - at);
        at = end + 1;
        if (!nul) break;
    }
    if (fields.size() < count)
        fields.push_back(at < size ? as_text(data + at, size - at) : std::string());
    while (fields.size() < count) fields.emplace_back();
    return fields;
}

std::string as_text(const uint8_t *data, size_t size) {
    if (size == 0) return std::string();  // data may be null then
    const void *nul = std::memchr(data, 0, size);
    const size_t length =
        nul ? static_cast<size_t>(static_cast<const uint8_t *>(nul) - data) : size;
    return std::string(reinterpret_cast<const char *>(data), length);
}

namespace {
void *g_device = nullptr;
rendercli_callbacks g_table{};
}  // namespace

void shut_down();

void *start_on_double(const rendercli_callbacks &table) {
    if (g_device) return g_device;
    g_table = table;
    vclock_reset(1700000000);
    sd_reset();
    // The double keeps what it recorded until it is reset: reset it before
    // its own static storage goes (registered after the double and the
    // clock exist, so that this runs before their destructors).
    static const bool registered = [] { return std::atexit(shut_down) == 0; }();
    (void)registered;
    FUZZ_CHECK(rendercli_init(&table) == 0);
    g_device = sd_device_new();
    sd_announce(g_device, "uuid:fuzz-renderer", "Fuzz &amp; Renderer",
                "http://127.0.0.1:1/description.xml", nullptr);
    FUZZ_CHECK(renderer_device_find_by_handle(g_device) != nullptr);
    return g_device;
}

renderer_device *fuzz_record() { return renderer_device_find_by_handle(g_device); }

namespace {

// Stops the library and returns the double to its state at load, with
// every record released.
void release_all() {
    for (size_t i = 0; i < sd_action_count(); ++i) {
        const sd_action *a = sd_action_at(i);
        if (a->accepted && !a->completed) sd_complete(i, -1, nullptr);
    }
    // Losses are ignored while stopped: lose the records in a second run.
    rendercli_deinit(nullptr);
    rendercli_callbacks none{};
    FUZZ_CHECK(rendercli_init(&none) == 0);
    while (g_device_list) renderer_device_lost(g_device_list->handle, nullptr);
    rendercli_deinit(nullptr);
    vclock_run_all(600);
    for (size_t i = 0; i < sd_stop_calls(); ++i)
        if (sd_stop_pending(i)) sd_finish_stop(i);
    FUZZ_CHECK(sd_misuse_count() == 0);
    sd_reset();
    g_device = nullptr;
}

}  // namespace

void shut_down() {
    if (g_device) release_all();
}

void recycle_after(size_t actions) {
    if (!g_device || sd_action_count() < actions) return;
    release_all();
    start_on_double(g_table);
}

}  // namespace rcfuzz
