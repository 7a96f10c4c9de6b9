/*
 * Readers for the forms of event and metadata texts that renderers send
 * besides the one the exact markers expect: attributes in single quotes or
 * with blanks around "=", elements with namespace prefixes or attributes,
 * artists without the albumArtist role, media subclasses, and DIDL-Lite at
 * another escaping level. The event dispatcher and the metadata holder call
 * them only where the exact markers found nothing, so every value the exact
 * markers give stays as it is.
 *
 * Module rendercli_lenient; include it after rendercli_private.h.
 */
#ifndef RENDERCLI_LENIENT_TEXTS_H
#define RENDERCLI_LENIENT_TEXTS_H

#include <cstddef>
#include <string_view>

namespace lenient {

constexpr size_t kNone = std::string_view::npos;

// The offset just after the name of the first start tag of `element` at or
// after `from` (written with or without a namespace prefix), or kNone.
size_t find_element(std::string_view text, std::string_view element, size_t from);

// The value of attribute `name` in the start tag whose attributes begin at
// `at` (as find_element returns it): the name is compared without regard to
// case or prefix, the value may stand in single or double quotes, with
// blanks around "=". On success [*begin, *end) is the value and *end the
// offset of its closing quote.
bool read_attribute(std::string_view text, size_t at, std::string_view name, size_t *begin,
                    size_t *end);

// The value of attribute `name` of the first `element` that has one; false
// when there is none.
bool element_attribute(std::string_view text, std::string_view element, std::string_view name,
                       size_t *begin, size_t *end);

// Fills the metadata outputs that the exact markers left empty. `decoded`
// is what rc_parse_metadata_seen counted for the same text and
// `seen` what its class markers found; when `decoded` is 0
// the text is also read with its markup unescaped (<dc:title>) and escaped
// once more (&amp;lt;dc:title&amp;gt;), and the first form that yields a
// field is taken. Returns the number of fields added. A media subclass
// (object.item.videoItem.movie) sets its base class but adds nothing to the
// count on its own.
int complete_metadata(std::string_view text, int decoded, const rc_class_seen &seen,
                      int *media_class, char **outputs[5]);

}  // namespace lenient

#endif /* RENDERCLI_LENIENT_TEXTS_H */
