/*
 * Media types of local files and URLs: detection from the first bytes of a
 * file (magic numbers first, the name's extension second), the protocol
 * info sent with a served file, and the check of a MIME type against the
 * types a renderer accepts, aliases included (audio/wav, audio/x-wav, ...).
 */
#ifndef RENDERCTL_MEDIA_TYPE_H
#define RENDERCTL_MEDIA_TYPE_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace renderctl {

struct MediaType {
    std::string_view mime;
    int media_class;  // 0 audio, 1 image, 2 video
};

// How many leading bytes detect_media_type wants to see.
inline constexpr size_t kMediaSniffBytes = 4096;

// From the leading bytes of a file and its name; the content decides where
// it can, the extension where the content says nothing or is ambiguous.
std::optional<MediaType> detect_media_type(const unsigned char *head, size_t length,
                                           std::string_view name);

// From the extension of a name or URL path alone (query and fragment of a
// URL are ignored).
std::optional<MediaType> media_type_from_name(std::string_view name);

// Empty when the content agrees with the type the name's extension claims
// (or there is no such claim); else why not, as "its content looks like
// image/png" or "its content does not look like audio/mpeg" (for types
// whose content can be recognised).
std::string content_mismatch(const unsigned char *head, size_t length, std::string_view name);
std::string file_content_mismatch(const std::string &path);

// Reads the head of a file and detects its type; `error` tells why not.
std::optional<MediaType> detect_file_media_type(const std::string &path, std::string &error);

// Protocol info for an HTTP resource of this MIME type served with byte
// range support.
std::string protocol_info_for(std::string_view mime, bool byte_ranges);

// The MIME type of a protocol info text (third field), or empty.
std::string_view mime_of_protocol_info(std::string_view protocol_info);

// The entry of a renderer's comma-separated accepted list that stands for
// `mime` (the type itself, an alias of it, or a "kind/*" wildcard), or
// empty when the list holds none. Comparison ignores case.
std::string accepted_form(std::string_view mime, std::string_view accepted_list);

}  // namespace renderctl

#endif
