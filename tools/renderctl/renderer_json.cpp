/*
 * The list document, on one line as every other JSON output of renderctl:
 * a script reads a line and parses it, whichever command printed it.
 */
#include "renderer_json.h"

#include "json_text.h"
#include "safe_text.h"

namespace renderctl {
namespace {

// Members of one renderer object.
class Members {
public:
    explicit Members(std::string &out) : out_(out) {}

    void text(const char *name, const std::string &value) {
        start(name);
        if (value.empty())
            out_ += "null";
        else
            append_json_string(out_, value);
    }
    void number(const char *name, long long value) {
        start(name);
        out_ += std::to_string(value);
    }
    void types(const char *name, bool known, const std::string &list) {
        start(name);
        if (!known) {
            out_ += "null";
            return;
        }
        out_ += '[';
        const std::vector<std::string> types = split_type_list(list);
        for (size_t i = 0; i < types.size(); ++i) {
            if (i > 0) out_ += ',';
            append_json_string(out_, types[i]);
        }
        out_ += ']';
    }

private:
    void start(const char *name) {
        if (!first_) out_ += ',';
        first_ = false;
        append_json_string(out_, name);
        out_ += ':';
    }

    std::string &out_;
    bool first_ = true;
};

}  // namespace

std::string renderers_to_json(const std::vector<RendererInfo> &renderers) {
    std::string out = "{\"renderers\":[";
    long long index = 1;
    for (const auto &r : renderers) {
        if (index > 1) out += ',';
        out += '{';
        Members m(out);
        m.number("index", index++);
        m.text("name", r.name);
        m.text("udn", r.udn);
        m.text("location", r.location);
        m.text("manufacturer", r.manufacturer);
        m.text("model", r.model);
        m.text("interface", r.interface_name);
        m.text("local_address", r.local_address);
        m.types("audio", r.have_sink, r.audio_types);
        m.types("image", r.have_sink, r.image_types);
        m.types("video", r.have_sink, r.video_types);
        out += '}';
    }
    out += "]}";
    return json_escape_line_breaks(out) + "\n";
}

}  // namespace renderctl
