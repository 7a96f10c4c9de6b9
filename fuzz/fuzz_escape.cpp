/*
 * Fuzz target: XML escaping and unescaping. Unescaping any text never
 * lengthens it and never fails, in place or into a buffer of its own (with
 * the same result); escaping then unescaping gives the text
 * back; the double encoding used for DIDL-Lite fields needs two unescapes
 * to give it back; the repair of what XML cannot carry gives a text that
 * passes the check, and changes only texts that fail it; a text found
 * plain is valid and escapes to itself.
 */
#include <cstring>
#include <string>

#include "fuzz_support.h"

#define RC_MODULE "rendercli_util"
#include "rendercli_private.h"

namespace {

std::string unescaped(const std::string &text) {
    char *copy = rc_strdup(text.c_str());
    FUZZ_CHECK(copy != nullptr);
    MiniXML_unescape_chars(&copy);
    FUZZ_CHECK(copy != nullptr);
    std::string out = copy;
    rc_free(copy);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text = rcfuzz::as_text(data, size);
    const size_t live = slab_live_blocks(nullptr);

    const std::string once = unescaped(text);
    FUZZ_CHECK(once.size() <= text.size());
    // Decoding into a buffer of its own gives the in-place result.
    std::string into(text.size() + 1, '\0');
    const size_t into_length = MiniXML_unescape_into(text.c_str(), text.size(), &into[0]);
    FUZZ_CHECK(into_length == once.size() && into.compare(0, into_length, once) == 0 &&
               into[into_length] == '\0');

    char *escaped = MiniXML_escape_chars(text.c_str());
    FUZZ_CHECK(escaped != nullptr);
    FUZZ_CHECK(std::strpbrk(escaped, "<>\"'") == nullptr);
    FUZZ_CHECK(unescaped(escaped) == text);
    rc_free(escaped);

    char *twice = libupnpav_xml_encode_entity_references(text.c_str());
    FUZZ_CHECK(twice != nullptr);
    FUZZ_CHECK(unescaped(unescaped(twice)) == text);
    rc_free(twice);
    FUZZ_CHECK(libupnpav_xml_encode_entity_references(nullptr) == nullptr);

    // The repair of what XML cannot carry leaves a text XML can carry, and
    // leaves such a text as it is.
    char *fit = xml_text_repaired(text.c_str());
    FUZZ_CHECK(fit != nullptr);
    FUZZ_CHECK(xml_text_valid(fit, std::strlen(fit)) != 0);
    FUZZ_CHECK((xml_text_valid(text.c_str(), text.size()) != 0) == (text == fit));
    rc_free(fit);

    if (xml_text_plain(text.data(), text.size()) != 0) {
        FUZZ_CHECK(xml_text_valid(text.c_str(), text.size()) != 0);
        FUZZ_CHECK(xml_escaped_length(text.data(), text.size(), 2) == text.size());
        FUZZ_CHECK(std::strpbrk(text.c_str(), "&<>\"'") == nullptr);
    }

    FUZZ_CHECK(slab_live_blocks(nullptr) == live);
    return 0;
}
