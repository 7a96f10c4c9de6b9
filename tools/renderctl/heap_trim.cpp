/*
 * HeapTrim: one GLib timeout, moved on by each call, that runs
 * malloc_trim when it fires.
 */
#include "heap_trim.h"

#include <glib.h>
#include <malloc.h>

namespace renderctl {
namespace {

constexpr unsigned kQuietMs = 1000;

gboolean trim(gpointer data) {
    *static_cast<unsigned *>(data) = 0;
    malloc_trim(0);
    return G_SOURCE_REMOVE;
}

}  // namespace

HeapTrim::~HeapTrim() {
    if (source_) g_source_remove(source_);
}

void HeapTrim::after_quiet() {
    if (source_) g_source_remove(source_);
    source_ = g_timeout_add(kQuietMs, trim, &source_);
}

}  // namespace renderctl
