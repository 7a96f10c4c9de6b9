/*
 * Name/value argument lists (varstruct): appending a node with copies of
 * its name and value, and releasing one node or a whole list. The stack
 * reads argument lists and writes result lists in this same layout.
 */
#define RC_MODULE "rendercli_util"
#include "rendercli_private.h"

varstruct *rendercli_alloc_varstruct(varstruct **head, const char *name, const char *value) {
    if (head == nullptr) return nullptr;
    varstruct **tail = head;
    while (*tail != nullptr) tail = &(*tail)->next;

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

void rendercli_free_varstruct(varstruct *node) {
    if (node == nullptr) return;
    rc_free(node->value);
    rc_free(node->name);
    rc_free(node);
}

void rendercli_free_varlist(varstruct *head) {
    while (head != nullptr) {
        varstruct *next = head->next;
        rendercli_free_varstruct(head);
        head = next;
    }
}
