/*
 * Media type detection. Magic numbers come first, since names lie; where a
 * magic number only names a container (MP4, Ogg, Matroska), an extension
 * of the same container family says whether it is audio or video.
 */
#include "media_type.h"

#include <glib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace renderctl {
namespace {

// Finds MIME types from leading bytes and names, and matches them against lists of accepted types.
// content_type tries kMagic first, then the checks for formats without a magic number, while
// extension_of looks the name up in kExtensions. detect_media_type and content_mismatch weigh the
// two answers; a shared Family marks the case where the content shows only the container and the
// name may settle the rest. accepted_form knows aliases, and content_mismatch reuses it so that
// two names of one type do not count as a conflict.
enum Family { kNone, kMp4, kOgg, kMatroska };

// A row matches when bytes stand at offset and, unless bytes2 is empty, bytes2 stand at offset2.
// "RIFF" alone could be WAV, AVI or WebP; the marker at 8 decides. A family of kNone makes the
// row's type final, whatever the file is called.
struct Magic {
    size_t offset;
    std::string_view bytes;
    size_t offset2;  // a second marker, when bytes alone say too little
    std::string_view bytes2;
    MediaType type;
    Family family;
};

using namespace std::string_view_literals;

// The first matching row wins, so the specific "ftypM4A " style rows must stay above the bare
// "ftyp". The sv suffix keeps zero bytes: without it the last row's text would end at its first
// character, and an empty text matches everything.
constexpr Magic kMagic[] = {
    {0, "RIFF"sv, 8, "WAVE"sv, {"audio/wav", 0}, kNone},
    {0, "RIFF"sv, 8, "AVI "sv, {"video/x-msvideo", 2}, kNone},
    {0, "RIFF"sv, 8, "WEBP"sv, {"image/webp", 1}, kNone},
    {0, "FORM"sv, 8, "AIFF"sv, {"audio/aiff", 0}, kNone},
    {0, "fLaC"sv, 0, ""sv, {"audio/flac", 0}, kNone},
    {0, "ID3"sv, 0, ""sv, {"audio/mpeg", 0}, kNone},
    {0, "\xFF\xD8\xFF"sv, 0, ""sv, {"image/jpeg", 1}, kNone},
    {0, "\x89PNG\r\n\x1A\n"sv, 0, ""sv, {"image/png", 1}, kNone},
    {0, "GIF87a"sv, 0, ""sv, {"image/gif", 1}, kNone},
    {0, "GIF89a"sv, 0, ""sv, {"image/gif", 1}, kNone},
    {4, "ftypM4A "sv, 0, ""sv, {"audio/mp4", 0}, kNone},
    {4, "ftypM4B "sv, 0, ""sv, {"audio/mp4", 0}, kNone},
    {4, "ftypqt  "sv, 0, ""sv, {"video/quicktime", 2}, kNone},
    {4, "ftyp"sv, 0, ""sv, {"video/mp4", 2}, kMp4},
    {0, "OggS"sv, 0, ""sv, {"audio/ogg", 0}, kOgg},
    {0, "\x1A\x45\xDF\xA3"sv, 0, ""sv, {"video/x-matroska", 2}, kMatroska},
    {0, "\x00\x00\x01\xBA"sv, 0, ""sv, {"video/mpeg", 2}, kNone},
};

// The family must equal that of the matching Magic row for the extension to override the content's
// type. For example, a file with a bare "ftyp" match named x.mov becomes video/quicktime.
struct Extension {
    std::string_view ext;
    MediaType type;
    Family family;
};

constexpr Extension kExtensions[] = {
    {"wav", {"audio/wav", 0}, kNone},
    {"mp3", {"audio/mpeg", 0}, kNone},
    {"flac", {"audio/flac", 0}, kNone},
    {"ogg", {"audio/ogg", 0}, kOgg},
    {"oga", {"audio/ogg", 0}, kOgg},
    {"opus", {"audio/ogg", 0}, kOgg},
    {"ogv", {"video/ogg", 2}, kOgg},
    {"m4a", {"audio/mp4", 0}, kMp4},
    {"m4b", {"audio/mp4", 0}, kMp4},
    {"aac", {"audio/aac", 0}, kNone},
    {"aif", {"audio/aiff", 0}, kNone},
    {"aiff", {"audio/aiff", 0}, kNone},
    {"wma", {"audio/x-ms-wma", 0}, kNone},
    {"mp4", {"video/mp4", 2}, kMp4},
    {"m4v", {"video/mp4", 2}, kMp4},
    {"mov", {"video/quicktime", 2}, kMp4},
    {"mkv", {"video/x-matroska", 2}, kMatroska},
    {"mka", {"audio/x-matroska", 0}, kMatroska},
    {"webm", {"video/webm", 2}, kMatroska},
    {"weba", {"audio/webm", 0}, kMatroska},
    {"avi", {"video/x-msvideo", 2}, kNone},
    {"ts", {"video/mp2t", 2}, kNone},
    {"m2ts", {"video/mp2t", 2}, kNone},
    {"mpg", {"video/mpeg", 2}, kNone},
    {"mpeg", {"video/mpeg", 2}, kNone},
    {"jpg", {"image/jpeg", 1}, kNone},
    {"jpeg", {"image/jpeg", 1}, kNone},
    {"png", {"image/png", 1}, kNone},
    {"gif", {"image/gif", 1}, kNone},
    {"webp", {"image/webp", 1}, kNone},
    {"bmp", {"image/bmp", 1}, kNone},
};

// Types a renderer may list under another name.
constexpr std::string_view kAliases[][5] = {
    {"audio/wav", "audio/x-wav", "audio/wave", "audio/vnd.wave", ""},
    {"audio/mpeg", "audio/mp3", "audio/x-mp3", "audio/mpeg3", "audio/x-mpeg"},
    {"audio/flac", "audio/x-flac", "", "", ""},
    {"audio/ogg", "application/ogg", "audio/x-ogg", "audio/vorbis", "audio/x-vorbis"},
    {"audio/mp4", "audio/x-m4a", "audio/m4a", "", ""},
    {"audio/aac", "audio/x-aac", "audio/aacp", "", ""},
    {"audio/aiff", "audio/x-aiff", "", "", ""},
    {"video/x-matroska", "video/mkv", "video/x-mkv", "", ""},
    {"audio/x-matroska", "audio/mka", "", "", ""},
    {"video/x-msvideo", "video/avi", "video/msvideo", "", ""},
    {"video/mp2t", "video/vnd.dlna.mpeg-tts", "", "", ""},
    {"video/mp4", "video/x-m4v", "", "", ""},
    {"image/jpeg", "image/jpg", "image/pjpeg", "", ""},
};

// The sizes must be compared first, because comparing a.size() characters alone would take a
// longer b as equal. The GLib call folds ASCII only, whatever the locale.
bool ieq(std::string_view a, std::string_view b) {
    return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The length test comes before memcmp, so a file shorter than the marker is a plain mismatch and
// nothing past the head is read.
bool has_at(const unsigned char *head, size_t length, size_t offset, std::string_view bytes) {
    return offset + bytes.size() <= length &&
           std::memcmp(head + offset, bytes.data(), bytes.size()) == 0;
}

const Extension *extension_of(std::string_view name) {
    // A URL's query or fragment is not part of its name.
    size_t cut = name.find_first_of("?#");
    // Only a name with "://" is cut; in a local name these characters are ordinary, so "who?.mp3"
    // still ends in mp3.
    if (cut != std::string_view::npos && name.find("://") != std::string_view::npos)
        name = name.substr(0, cut);
    // Directories go first, or the dot in "a.b/song" would be taken for the start of an extension.
    size_t slash = name.rfind('/');
    if (slash != std::string_view::npos) name = name.substr(slash + 1);
    size_t dot = name.rfind('.');
    // No dot, or nothing after the last one as in "song.", means no extension.
    if (dot == std::string_view::npos || dot + 1 >= name.size()) return nullptr;
    std::string_view ext = name.substr(dot + 1);
    for (const auto &e : kExtensions)
        if (ieq(e.ext, ext)) return &e;
    return nullptr;
}

// MPEG audio and ADTS AAC have no magic number, only a frame sync word.
std::optional<MediaType> frame_sync_type(const unsigned char *head, size_t length) {
    // The sync word is eleven set bits: the whole first byte and the top three of the second.
    if (length < 4 || head[0] != 0xFF || (head[1] & 0xE0) != 0xE0) return std::nullopt;
    // For the bytes FF FB 90 the layer bits are 1 and the version bits 3; the third byte gives
    // bitrate index 9 and sampling index 0, so it passes as audio/mpeg.
    const unsigned layer = (head[1] >> 1) & 3u;
    const unsigned version = (head[1] >> 3) & 3u;
    if (layer == 0) {
        // The mask ignores the version bit and the checksum bit, so F0, F1, F8 and F9 all pass.
        if ((head[1] & 0xF6) == 0xF0) return MediaType{"audio/aac", 0};
        return std::nullopt;
    }
    // Version 1 is reserved; bitrate index 15 and sampling index 3 are invalid.
    if (version == 1 || (head[2] >> 4) == 15 || ((head[2] >> 2) & 3u) == 3) return std::nullopt;
    return MediaType{"audio/mpeg", 0};
}

std::optional<MediaType> content_type(const unsigned char *head, size_t length, Family &family) {
    // Reset first, so a result from the checks after the table carries no family.
    family = kNone;
    for (const auto &m : kMagic) {
        if (!has_at(head, length, m.offset, m.bytes)) continue;
        if (!m.bytes2.empty() && !has_at(head, length, m.offset2, m.bytes2)) continue;
        family = m.family;
        // The family stays kMatroska even when WebM is found, so a name ending in .weba can still
        // turn the result into audio/webm.
        if (m.family == kMatroska) {
            // The EBML header names its document type; WebM says so.
            std::string_view h(reinterpret_cast<const char *>(head), length < 64 ? length : 64);
            if (h.find("webm") != std::string_view::npos) return MediaType{"video/webm", 2};
        }
        return m.type;
    }
    // An MPEG transport stream repeats its sync byte every 188 bytes.
    if (length > 376 && head[0] == 0x47 && head[188] == 0x47 && head[376] == 0x47)
        return MediaType{"video/mp2t", 2};
    // Comes last because a few header bits are much weaker evidence than a magic number.
    return frame_sync_type(head, length);
}

}  // namespace

std::optional<MediaType> media_type_from_name(std::string_view name) {
    const Extension *e = extension_of(name);
    if (!e) return std::nullopt;
    // The type's text is a constant in kExtensions, so it stays valid after name is gone.
    return e->type;
}

std::optional<MediaType> detect_media_type(const unsigned char *head, size_t length,
                                           std::string_view name) {
    Family family = kNone;
    auto by_content = content_type(head, length, family);
    const Extension *by_name = extension_of(name);
    if (by_content) {
        // A bare "ftyp" file named x.m4a becomes audio/mp4 here, while a PNG named x.mp3 has no
        // family and stays image/png.
        if (family != kNone && by_name && by_name->family == family) return by_name->type;
        return by_content;
    }
    // The name decides alone when the content says nothing, as for .bmp, which has no row in
    // kMagic.
    if (by_name) return by_name->type;
    return std::nullopt;
}

std::string content_mismatch(const unsigned char *head, size_t length, std::string_view name) {
    const Extension *by_name = extension_of(name);
    if (!by_name) return {};
    Family family = kNone;
    const auto by_content = content_type(head, length, family);
    if (by_content) {
        if (family != kNone && by_name->family == family) return {};
        // The content's type serves as a list of one entry, which makes this a test for the same
        // type or an alias. An x.m4a that starts with the M4A marker has no family and passes
        // here.
        if (!accepted_form(by_name->type.mime, by_content->mime).empty()) return {};
        return "its content looks like " + std::string(by_content->mime) + ", not " +
               std::string(by_name->type.mime);
    }
    // Only a type that content detection knows can be missed.
    bool recognisable = by_name->type.mime == "audio/mpeg" || by_name->type.mime == "audio/aac" ||
                        by_name->type.mime == "video/mp2t";
    // The three types above are found by checks outside the table; others count when kMagic has a
    // row for them. Plain text named x.flac is therefore reported, while x.wma is not.
    for (const auto &m : kMagic) recognisable = recognisable || m.type.mime == by_name->type.mime;
    if (!recognisable) return {};
    return "its content does not look like " + std::string(by_name->type.mime);
}

namespace {

// The first kMediaSniffBytes of a file; false with errno set when it cannot
// be opened.
bool read_head(const std::string &path, std::vector<unsigned char> &head) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    head.resize(kMediaSniffBytes);
    size_t got = 0;
    // read may return less than asked, so it is repeated until the buffer is full, the file ends
    // or an error other than EINTR occurs. What was read up to then still counts as success.
    while (got < head.size()) {
        ssize_t n = read(fd, head.data() + got, head.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    // Shrinks to the bytes really read, since the checks trust this size as the limit of the data.
    head.resize(got);
    return true;
}

}  // namespace

std::string file_content_mismatch(const std::string &path) {
    std::vector<unsigned char> head;
    // A file that cannot be opened gives the same empty answer as a match; detect_file_media_type
    // is the one that reports the reason.
    if (!read_head(path, head)) return {};
    return content_mismatch(head.data(), head.size(), path);
}

std::optional<MediaType> detect_file_media_type(const std::string &path, std::string &error) {
    std::vector<unsigned char> head;
    if (!read_head(path, head)) {
        // read_head returns right after a failed open, so errno still holds its reason; keep calls
        // that may change it out from between.
        error = std::string(std::strerror(errno));
        return std::nullopt;
    }
    const size_t got = head.size();
    auto type = detect_media_type(head.data(), got, path);
    if (!type) error = "unknown media type (neither its content nor its name tells)";
    return type;
}

std::string protocol_info_for(std::string_view mime, bool byte_ranges) {
    // With byte ranges FLAC gives "http-get:*:audio/flac:DLNA.ORG_OP=01", otherwise the fourth
    // field is "*".
    return "http-get:*:" + std::string(mime) + (byte_ranges ? ":DLNA.ORG_OP=01" : ":*");
}

// In "http-get:*:audio/flac:*" the colons are at 8, 10 and 21, so the result is the 10 characters
// from 11. Fewer than three colons give an empty result. The view points into pi and must not
// outlive its text.
std::string_view mime_of_protocol_info(std::string_view pi) {
    size_t a = pi.find(':');
    if (a == std::string_view::npos) return {};
    size_t b = pi.find(':', a + 1);
    if (b == std::string_view::npos) return {};
    size_t c = pi.find(':', b + 1);
    if (c == std::string_view::npos) return {};
    return pi.substr(b + 1, c - b - 1);
}

std::string accepted_form(std::string_view mime, std::string_view list) {
    // Points at the five-name alias row holding mime, or stays null when there is none; empty
    // names only pad a row.
    const std::string_view *group = nullptr;
    for (const auto &g : kAliases)
        for (auto name : g)
            if (!name.empty() && ieq(name, mime)) group = g;

    std::string_view kind = mime.substr(0, mime.find('/'));
    std::string wildcard;
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        std::string_view entry = list.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
        while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
        if (ieq(entry, mime)) return std::string(entry);
        if (group)
            for (size_t i = 0; i < 5; ++i)
                if (!group[i].empty() && ieq(entry, group[i])) return std::string(entry);
        if (wildcard.empty() && entry.size() == kind.size() + 2 &&
            ieq(entry.substr(0, kind.size()), kind) && entry.substr(kind.size()) == "/*")
            wildcard = std::string(entry);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return wildcard;
}

}  // namespace renderctl
