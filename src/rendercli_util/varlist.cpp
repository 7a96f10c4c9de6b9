/*
 * Name/value argument lists (varstruct): appending a node with copies of
 * its name and value, and releasing one node or a whole list. The stack
 * reads argument lists and writes result lists in this same layout.
 *
 * The library's own submissions build their nodes as single blocks: the
 * node, then its name and, unless the value is a text handed over with it,
 * its value, one after the other. One allocation per argument instead of
 * three, and a composed text such as a DIDL-Lite document travels without
 * being copied again: it is either handed over with the node, or written
 * straight into the room a node leaves for its value. Releasing tells the two kinds apart by where the
 * members point: a copy that starts right behind the node (or right behind
 * the name) is inside the node's block, which no other block can be, since
 * every tracked block starts behind a header of its own.
 */
#define RC_MODULE "rendercli_util"
#include "rendercli_private.h"

#include <cstring>

namespace {

varstruct **list_tail(varstruct **head) {
    varstruct **tail = head;
    while (*tail != nullptr) tail = &(*tail)->next;
    return tail;
}

char *text_behind_node(varstruct *node) { return reinterpret_cast<char *>(node + 1); }

// A node of one block holding the name and `value_room` bytes behind it
// for the value (none: the value stays null); null when the allocation
// fails. Not linked yet. Only the members are set: the block is written
// over whole, so it is not cleared first.
varstruct *node_with_room(const char *name, size_t value_room) {
    const size_t name_size = std::strlen(name) + 1;
    auto *node = static_cast<varstruct *>(rc_malloc(sizeof(varstruct) + name_size + value_room));
    if (node == nullptr) return nullptr;
    node->next = nullptr;
    node->name = text_behind_node(node);
    std::memcpy(node->name, name, name_size);
    node->value = value_room != 0 ? node->name + name_size : nullptr;
    return node;
}

}  // namespace

varstruct *rendercli_alloc_varstruct(varstruct **head, const char *name, const char *value) {
    if (head == nullptr) return nullptr;
    varstruct **tail = list_tail(head);

    auto *node = static_cast<varstruct *>(rc_calloc(1, sizeof(varstruct)));
    if (node == nullptr) return nullptr;
    *tail = node;

    // A nameless node carries no value either. A failed copy leaves its
    // member null; the node stays linked for the caller to judge.
    if (name == nullptr || name[0] == '\0') return node;
    node->name = rc_strdup(name);
    node->value = rc_strdup(value != nullptr ? value : "");
    return node;
}

varstruct *rc_append_argument(varstruct **head, const char *name, const char *value) {
    if (head == nullptr || name == nullptr || name[0] == '\0') return nullptr;
    if (value == nullptr) value = "";
    const size_t value_size = std::strlen(value) + 1;
    varstruct *node = node_with_room(name, value_size);
    if (node != nullptr) {
        std::memcpy(node->value, value, value_size);
        rc_append_node(head, node);
    }
    return node;
}

varstruct *rc_append_argument_taking(varstruct **head, const char *name, char *value) {
    if (head == nullptr || name == nullptr || name[0] == '\0' || value == nullptr) return nullptr;
    varstruct *node = node_with_room(name, 0);
    if (node == nullptr) return nullptr;
    node->value = value;
    rc_append_node(head, node);
    return node;
}

varstruct *rc_argument_with_room(const char *name, size_t value_size) {
    if (name == nullptr || name[0] == '\0' || value_size == 0) return nullptr;
    return node_with_room(name, value_size);
}

void rc_append_node(varstruct **head, varstruct *node) { *list_tail(head) = node; }

void rendercli_free_varstruct(varstruct *node) {
    if (node == nullptr) return;
    const char *behind = text_behind_node(node);
    const bool one_block = node->name == behind;
    const bool value_inside = one_block && node->value == node->name + std::strlen(node->name) + 1;
    if (!value_inside) rc_free(node->value);
    if (!one_block) rc_free(node->name);
    rc_free(node);
}

void rendercli_free_varlist(varstruct *head) {
    while (head != nullptr) {
        varstruct *next = head->next;
        rendercli_free_varstruct(head);
        head = next;
    }
}
