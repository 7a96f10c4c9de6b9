/*
 * Fuzz target: the DIDL-Lite metadata decoder. Whatever the text, the
 * decoder leaves it byte for byte as it was, reports a count that matches
 * the fields it returns, a class among the three, and fields no longer
 * than their limits allow; everything it returns is released. The same
 * holds for the whole reading the library reports from, the exact markers
 * and then the other forms renderers write.
 */
#include <cstring>
#include <string>

#include "fuzz_support.h"

#define RC_MODULE "rendercli"
#include "rendercli_private.h"
#include "rendercli/decoded_metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text = rcfuzz::as_text(data, size);
    const std::string original = text;
    const size_t live = slab_live_blocks(nullptr);

    int media_class = 77;
    char *fields[5] = {reinterpret_cast<char *>(1), reinterpret_cast<char *>(1),
                       reinterpret_cast<char *>(1), reinterpret_cast<char *>(1),
                       reinterpret_cast<char *>(1)};
    const int count = rendercli_parse_metadata(text.data(), &media_class, &fields[0], &fields[1],
                                               &fields[2], &fields[3], &fields[4]);
    FUZZ_CHECK(text == original);
    FUZZ_CHECK(count >= 0 && count <= 6);
    FUZZ_CHECK(media_class >= 0 && media_class <= 2);
    // Limits apply to the content as it stands in the text; unescaping only
    // shortens it.
    constexpr size_t kLimits[5] = {128, 128, 128, 256, 128};
    int set = media_class != 0 ? 1 : 0;
    for (int i = 0; i < 5; ++i) {
        if (!fields[i]) continue;
        ++set;
        FUZZ_CHECK(std::strlen(fields[i]) <= kLimits[i]);
    }
    // An audio class counts without changing the class from 0.
    FUZZ_CHECK(count == set || count == set + 1);
    if (count == 0) FUZZ_CHECK(media_class == 0);
    for (char *field : fields) slab_cbcontext_free(field, "fuzz", __LINE__);
    FUZZ_CHECK(slab_live_blocks(nullptr) == live);

    {
        decoded_metadata all;
        const int decoded = all.decode(text.data());
        FUZZ_CHECK(text == original);
        FUZZ_CHECK(decoded >= count);
        FUZZ_CHECK(all.media_class >= 0 && all.media_class <= 2);
        const char *read[5] = {all.title, all.artist, all.album, all.album_art_uri, all.genre};
        int found = 0;
        for (int i = 0; i < 5; ++i) {
            if (!read[i]) continue;
            ++found;
            FUZZ_CHECK(std::strlen(read[i]) <= kLimits[i]);
        }
        FUZZ_CHECK(decoded >= found && decoded <= found + 1);
    }
    FUZZ_CHECK(slab_live_blocks(nullptr) == live);
    return 0;
}
