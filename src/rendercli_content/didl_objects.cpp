/*
 * The DIDL-Lite reader of didl_objects.h, on the markup scanner. Depth is
 * a counter, so markup nested past the bound costs nothing to skip; an
 * object's fields are its direct children, matched by local name through
 * one table; the text of a field is everything inside it, nested markup
 * left out.
 */
#include "rendercli_content/didl_objects.h"

#include <cstdint>

#include "rendercli_content/ascii_text.h"
#include "rendercli_content/markup_scan.h"

namespace content {

namespace {

// The object fields read from direct children, by local name. The first
// occurrence of each wins (servers repeat dc:date or upnp:genre).
struct field_row {
    std::string_view element;
    std::string didl_object::*member;
};
constexpr field_row kFields[] = {
    {"title", &didl_object::title},
    {"creator", &didl_object::creator},
    {"album", &didl_object::album},
    {"genre", &didl_object::genre},
    {"originalTrackNumber", &didl_object::track_number},
    {"date", &didl_object::date},
    {"albumArtURI", &didl_object::album_art},
    {"class", &didl_object::upnp_class},
};

struct res_attribute_row {
    std::string_view attribute;
    std::string didl_res::*member;
};
constexpr res_attribute_row kResAttributes[] = {
    {"protocolInfo", &didl_res::protocol_info},
    {"size", &didl_res::size},
    {"duration", &didl_res::duration},
    {"bitrate", &didl_res::bitrate},
    {"sampleFrequency", &didl_res::sample_frequency},
    {"nrAudioChannels", &didl_res::channels},
    {"resolution", &didl_res::resolution},
};

// How much an upnp:artist is worth as the one artist: a performer (or an
// artist with no role) before a composer or an album artist.
int artist_rank(std::string_view attributes) {
    std::string_view role;
    if (!find_attribute(attributes, "role", &role)) return 2;
    return same_without_case(role, "Performer") ? 2 : 1;
}

long parse_count(std::string_view text) {
    text = trim_blanks(text);
    if (text.empty() || text.size() > 9) return -1;  // a billion children is no count
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

class didl_reader {
public:
    didl_reader(std::string_view document, const didl_limits &limits, didl_result *result)
        : doc_(document), limits_(limits), out_(*result) {}

    void start(const markup_token &t) {
        const size_t depth = depth_;
        if (!t.self_closing) ++depth_;
        if (depth >= limits_.max_depth) {
            out_.too_deep = true;
            return;
        }
        const std::string_view name = local_name(t.name);
        if (root_depth_ == kNone) {
            if (name == "DIDL-Lite") {
                out_.is_didl = true;
                root_depth_ = depth;
                const size_t end = tag_close(t);
                if (end != 0 && !t.self_closing) {
                    out_.root_offset = offset_of(t.name) - 1;
                    out_.root_length = end - out_.root_offset;
                    out_.root_name = t.name;
                }
            }
            return;
        }
        if (object_depth_ == kNone) {
            if (depth == root_depth_ + 1 && (name == "item" || name == "container"))
                open_object(t, name == "container", depth);
            return;
        }
        if (object_ == nullptr || field_ != nullptr || depth != object_depth_ + 1) return;
        open_field(t, name, depth);
        if (t.self_closing && field_ != nullptr) close_field();
    }

    void end(const markup_token &t) {
        if (depth_ > 0) --depth_;
        if (field_ != nullptr && depth_ == field_depth_) close_field();
        if (object_depth_ != kNone && depth_ == object_depth_) {
            const size_t end = tag_close(t);
            if (object_ != nullptr && end != 0)
                object_->source_length = end - object_->source_offset;
            object_ = nullptr;
            object_depth_ = kNone;
        }
        if (root_depth_ != kNone && depth_ == root_depth_) root_closed_ = true;
    }

    void text(const markup_token &t) {
        if (field_ == nullptr || field_full_) return;
        const bool fit = t.cdata ? append_bounded(t.text, limits_.max_field_bytes, field_)
                                 : append_decoded(t.text, limits_.max_field_bytes, field_);
        if (!fit) {
            field_full_ = true;
            out_.fields_cut = true;
        }
    }

    bool finished() const { return root_closed_; }

    // The document ended: a field still open is kept as far as it went.
    void finish() {
        if (field_ != nullptr) close_field();
    }

private:
    static constexpr size_t kNone = SIZE_MAX;

    // Token names are views into the document.
    size_t offset_of(std::string_view name) const { return size_t(name.data() - doc_.data()); }

    // The offset just past the '>' that closes a tag token (a start tag's
    // attributes lie between its name and it); 0 when it cannot be told.
    size_t tag_close(const markup_token &t) const {
        const std::string_view last =
            t.kind == token_kind::start && !t.attributes.empty() ? t.attributes : t.name;
        const size_t gt = doc_.find('>', offset_of(last) + last.size());
        return gt == std::string_view::npos ? 0 : gt + 1;
    }

    void open_object(const markup_token &t, bool container, size_t depth) {
        object_depth_ = depth;  // also for an object not read: its fields are skipped
        if (out_.objects.size() >= limits_.max_objects) {
            out_.objects_cut = true;
            object_ = nullptr;
        } else {
            out_.objects.emplace_back();
            object_ = &out_.objects.back();
            object_->container = container;
            artist_rank_ = 0;
            attribute(t.attributes, "id", &object_->id);
            attribute(t.attributes, "parentID", &object_->parent_id);
            attribute(t.attributes, "refID", &object_->ref_id);
            std::string restricted;
            if (attribute(t.attributes, "restricted", &restricted))
                object_->restricted = restricted == "1" || same_without_case(restricted, "true");
            object_->source_offset = offset_of(t.name) - 1;
            if (t.self_closing) {
                const size_t end = tag_close(t);
                if (end != 0) object_->source_length = end - object_->source_offset;
            }
            std::string count;
            if (attribute(t.attributes, "childCount", &count))
                object_->child_count = parse_count(count);
        }
        if (t.self_closing) {
            object_ = nullptr;
            object_depth_ = kNone;
        }
    }

    void open_field(const markup_token &t, std::string_view name, size_t depth) {
        std::string *target = nullptr;
        if (name == "res") {
            if (object_->res.size() >= limits_.max_res) {
                out_.res_cut = true;
                return;
            }
            object_->res.emplace_back();
            didl_res &res = object_->res.back();
            for (const auto &row : kResAttributes)
                attribute(t.attributes, row.attribute, &(res.*row.member));
            target = &res.uri;
        } else if (name == "artist") {
            const int rank = artist_rank(t.attributes);
            if (rank <= artist_rank_) return;
            artist_rank_ = rank;
            object_->artist.clear();
            target = &object_->artist;
        } else {
            for (const auto &row : kFields)
                if (name == row.element && (object_->*row.member).empty())
                    target = &(object_->*row.member);
        }
        if (target == nullptr) return;
        field_ = target;
        field_depth_ = depth;
        field_full_ = false;
    }

    void close_field() {
        fold_blanks(field_);
        field_ = nullptr;
        field_depth_ = kNone;
    }

    bool attribute(std::string_view attributes, std::string_view name, std::string *out) {
        std::string_view raw;
        if (!find_attribute(attributes, name, &raw)) return false;
        if (!append_decoded(raw, limits_.max_field_bytes, out)) out_.fields_cut = true;
        fold_blanks(out);
        return true;
    }

    std::string_view doc_;
    const didl_limits &limits_;
    didl_result &out_;
    size_t depth_ = 0;
    size_t root_depth_ = kNone;
    bool root_closed_ = false;
    size_t object_depth_ = kNone;
    didl_object *object_ = nullptr;
    int artist_rank_ = 0;
    std::string *field_ = nullptr;
    size_t field_depth_ = kNone;
    bool field_full_ = false;
};

}  // namespace

void fold_blanks(std::string *text) {
    size_t out = 0;
    bool pending_blank = false;
    for (char c : *text) {
        if (is_blank(c)) {
            pending_blank = out > 0;
            continue;
        }
        if (pending_blank) (*text)[out++] = ' ';
        pending_blank = false;
        (*text)[out++] = c;
    }
    text->resize(out);
}

didl_result read_didl_objects(std::string_view document, const didl_limits &limits) {
    didl_result result;
    didl_reader reader(document, limits, &result);
    markup_scanner scanner(document);
    for (markup_token t = scanner.next(); t.kind != token_kind::done && !reader.finished();
         t = scanner.next()) {
        switch (t.kind) {
        case token_kind::start: reader.start(t); break;
        case token_kind::end: reader.end(t); break;
        case token_kind::text: reader.text(t); break;
        case token_kind::done: break;
        }
    }
    reader.finish();
    return result;
}

std::string object_document(std::string_view document, const didl_result &result,
                            const didl_object &object) {
    std::string out;
    if (result.root_length == 0 || object.source_length == 0 ||
        result.root_offset + result.root_length > document.size() ||
        object.source_offset + object.source_length > document.size())
        return out;
    const std::string_view root = document.substr(result.root_offset, result.root_length);
    const std::string_view element = document.substr(object.source_offset, object.source_length);
    out.reserve(root.size() + element.size() + result.root_name.size() + 3);
    out.append(root).append(element).append("</").append(result.root_name).append(">");
    return out;
}

}  // namespace content
