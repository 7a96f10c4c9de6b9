/*
 * JsonLine on json-glib's builder and generator, so that escaping is the
 * library's business.
 */
#include "json_line.h"

#include <json-glib/json-glib.h>

#include "safe_text.h"

namespace renderctl {

JsonLine::JsonLine() : builder_(json_builder_new()) { json_builder_begin_object(builder_); }

JsonLine::~JsonLine() { g_object_unref(builder_); }

JsonLine &JsonLine::text(const char *name, const std::optional<std::string> &value) {
    json_builder_set_member_name(builder_, name);
    if (value)
        json_builder_add_string_value(builder_, valid_utf8(*value).c_str());
    else
        json_builder_add_null_value(builder_);
    return *this;
}

JsonLine &JsonLine::number(const char *name, long long value) {
    json_builder_set_member_name(builder_, name);
    json_builder_add_int_value(builder_, value);
    return *this;
}

JsonLine &JsonLine::boolean(const char *name, bool value) {
    json_builder_set_member_name(builder_, name);
    json_builder_add_boolean_value(builder_, value);
    return *this;
}

std::string JsonLine::finish() {
    json_builder_end_object(builder_);
    JsonNode *root = json_builder_get_root(builder_);
    JsonGenerator *gen = json_generator_new();
    json_generator_set_root(gen, root);
    gchar *text = json_generator_to_data(gen, nullptr);
    std::string out = json_escape_line_breaks(text ? text : "");
    g_free(text);
    g_object_unref(gen);
    json_node_unref(root);
    return out;
}

}  // namespace renderctl
