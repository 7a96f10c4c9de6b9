/*
 * Fuzz target: the protocol-info scanner. The first byte picks the media
 * kind (audio, image, video, or one of up to 11 characters taken from the
 * input), the rest is the list. Every entry found begins with the kind,
 * holds no colon, and no two entries differ only in letter case.
 */
#include <strings.h>

#include <cstring>
#include <string>

#include "fuzz_support.h"

#define RC_MODULE "rendercli"
#include "rendercli_private.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    static const char *const kKinds[] = {"audio", "image", "video"};
    std::string kind;
    const uint8_t selector = data[0];
    ++data;
    --size;
    if (selector % 4 < 3) {
        kind = kKinds[selector % 4];
    } else {
        const size_t length = size < 11 ? size : (selector >> 2) % 12;
        kind = rcfuzz::as_text(data, length < size ? length : size);
        data += kind.size() < size ? kind.size() : size;
        size -= kind.size() < size ? kind.size() : size;
    }
    const std::string text = rcfuzz::as_text(data, size);
    const size_t live = slab_live_blocks(nullptr);

    stringlist *list = rendercli_protocolinfo_types(text.c_str(), kind.c_str());
    if (kind.size() > 9) FUZZ_CHECK(list == nullptr);
    const size_t count = stringlist_count(list);
    if (list) FUZZ_CHECK(count > 0);
    // A kind with a colon of its own ends its entries inside itself.
    const bool plain_kind = kind.find(':') == std::string::npos;
    for (size_t i = 0; i < count; ++i) {
        const char *entry = stringlist_at(list, i);
        if (plain_kind) FUZZ_CHECK(std::strncmp(entry, kind.c_str(), kind.size()) == 0);
        FUZZ_CHECK(std::strchr(entry, ':') == nullptr);
        if (plain_kind) FUZZ_CHECK(text.find(std::string(":") + entry + ":") != std::string::npos);
        for (size_t j = 0; j < i; ++j) FUZZ_CHECK(strcasecmp(entry, stringlist_at(list, j)) != 0);
    }
    stringlist_free(&list);
    FUZZ_CHECK(list == nullptr);
    FUZZ_CHECK(slab_live_blocks(nullptr) == live);
    return 0;
}
