/*
 * Builds the list document with JsonBuilder and prints it with
 * JsonGenerator, so escaping and encoding are the library's business.
 */
#include "renderer_json.h"

#include <json-glib/json-glib.h>

#include <memory>

#include "safe_text.h"

namespace renderctl {
namespace {

struct Unref {
    void operator()(gpointer p) const { g_object_unref(p); }
};

void member_text(JsonBuilder *b, const char *name, const std::string &value) {
    json_builder_set_member_name(b, name);
    if (value.empty())
        json_builder_add_null_value(b);
    else
        json_builder_add_string_value(b, valid_utf8(value).c_str());
}

void member_types(JsonBuilder *b, const char *name, bool known, const std::string &list) {
    json_builder_set_member_name(b, name);
    if (!known) {
        json_builder_add_null_value(b);
        return;
    }
    json_builder_begin_array(b);
    for (const auto &t : split_type_list(list))
        json_builder_add_string_value(b, valid_utf8(t).c_str());
    json_builder_end_array(b);
}

}  // namespace

std::string renderers_to_json(const std::vector<RendererInfo> &renderers) {
    std::unique_ptr<JsonBuilder, Unref> builder(json_builder_new());
    JsonBuilder *b = builder.get();
    json_builder_begin_object(b);
    json_builder_set_member_name(b, "renderers");
    json_builder_begin_array(b);
    int index = 1;
    for (const auto &r : renderers) {
        json_builder_begin_object(b);
        json_builder_set_member_name(b, "index");
        json_builder_add_int_value(b, index++);
        member_text(b, "name", r.name);
        member_text(b, "udn", r.udn);
        member_text(b, "location", r.location);
        member_text(b, "manufacturer", r.manufacturer);
        member_text(b, "model", r.model);
        member_text(b, "interface", r.interface_name);
        member_text(b, "local_address", r.local_address);
        member_types(b, "audio", r.have_sink, r.audio_types);
        member_types(b, "image", r.have_sink, r.image_types);
        member_types(b, "video", r.have_sink, r.video_types);
        json_builder_end_object(b);
    }
    json_builder_end_array(b);
    json_builder_end_object(b);

    JsonNode *root = json_builder_get_root(b);
    std::unique_ptr<JsonGenerator, Unref> gen(json_generator_new());
    json_generator_set_pretty(gen.get(), TRUE);
    json_generator_set_root(gen.get(), root);
    gchar *text = json_generator_to_data(gen.get(), nullptr);
    std::string out = json_escape_line_breaks(text ? text : "");
    g_free(text);
    json_node_unref(root);
    return out + "\n";
}

}  // namespace renderctl
