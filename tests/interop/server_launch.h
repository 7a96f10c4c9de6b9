/*
 * Real media servers for the interoperability tests, started as child
 * processes in the caller's private network namespace, on lo: minidlna
 * and Rygel with only its media-export plugin, each over a small library
 * made in its folder (two tones written by renderctl's own writer, one
 * with a name that needs escaping).
 */
#ifndef INTEROP_SERVER_LAUNCH_H
#define INTEROP_SERVER_LAUNCH_H

#include <string>

#include "interop_harness.h"

namespace interop {

// Writes the library into dir/media; false when it cannot.
bool write_media_library(const std::string &dir);

// minidlna under this name and UDN ("uuid:..."), on port 8200 of lo, with
// its configuration, database and log (minidlna.log) in dir.
bool start_minidlna(child_process &proc, const std::string &dir, const std::string &name,
                    const std::string &udn);

// Rygel with only media-export (and its playbin renderer too, with
// `with_renderer`), over dir/media, announced under `title`; its
// configuration, state and log (rygel.log) in dir. Returns the server's
// UDN, read from the description it writes (waited for 15 s), or "".
std::string start_rygel_media_export(child_process &proc, const std::string &dir,
                                     const std::string &title, bool with_renderer = false);

}  // namespace interop

#endif
