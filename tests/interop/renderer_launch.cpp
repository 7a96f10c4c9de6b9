/*
 * How gmediarender and Rygel are configured and started (see
 * renderer_launch.h).
 */
#include "renderer_launch.h"

#include <glib.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace interop {

bool start_gmediarender(child_process &proc, const std::string &dir, const std::string &name,
                        const std::string &udn) {
    const std::string log = dir + "/gmediarender.log";
    // substr(5) drops the "uuid:" prefix, so "uuid:0d5c" is passed as "0d5c"; a udn shorter than
    // five characters would make it throw. With --logfile=stdout the messages land in the log that
    // the wait below searches.
    if (!proc.start({"gmediarender", "-I", "vA", "-f", name, "-u", udn.substr(5),
                     "--gstout-audiopipe=fakesink sync=true", "--logfile=stdout"},
                    {}, {}, log))
        return false;
    // A timeout returns false but leaves the child running; it ends with proc's stop() or
    // destructor.
    return spin_until(
        [&] { return read_file(log).find("Ready for rendering") != std::string::npos; }, 10000);
}

std::string start_rygel(child_process &proc, const std::string &dir, const std::string &title) {
    // The config folder has to exist before rygel.conf is written into it.
    for (const char *sub : {"/config", "/cache", "/data", "/home"})
        g_mkdir_with_parents((dir + sub).c_str(), 0700);
    // The title goes in unescaped, so it must stay on one line: a line break would begin a new
    // entry.
    std::string conf = "[general]\nipv6=false\nenable-transcoding=false\nupnp-enabled=true\n"
                       "interface=lo\nport=0\nlog-level=*:3\n"
                       "media-engine=librygel-media-engine-gst.so\n"
                       "allow-upload=false\nallow-deletion=false\n"
                       "[Playbin]\nenabled=true\ntitle=" +
                       title + "\naudio-sink=fakesink sync=true\n";
    for (const char *off : {"MediaExport", "Tracker", "Tracker3", "LMS", "GstLaunch", "MPRIS",
                            "External", "Ruih", "Test"})
        conf += std::string("[") + off + "]\nenabled=false\n";
    if (!write_file(dir + "/config/rygel.conf", conf)) return std::string();
    // XDG_CONFIG_HOME decides where the description polled below appears, so the two paths must
    // change together.
    if (!proc.start({"rygel"},
                    {{"HOME", dir + "/home"},
                     {"XDG_CONFIG_HOME", dir + "/config"},
                     {"XDG_CACHE_HOME", dir + "/cache"},
                     {"XDG_DATA_HOME", dir + "/data"}},
                    {"DBUS_SESSION_BUS_ADDRESS"}, dir + "/rygel.log"))
        return std::string();
    // Rygel stores the description it serves, UDN included, once its
    // renderer is set up.
    const std::string desc = dir + "/config/Rygel/Playbin.xml";
    // Waiting for the closing tag, not just for the file, keeps a half-written description from
    // being read.
    if (!spin_until([&] { return read_file(desc).find("</UDN>") != std::string::npos; }, 15000))
        return std::string();
    const std::string d = read_file(desc);
    const size_t a = d.find("<UDN>"), b = d.find("</UDN>");
    if (a == std::string::npos || b < a) return std::string();
    // It opens its sockets just after writing the file.
    spin_for(300);
    // 5 is the length of "<UDN>": with a = 100 and b = 146, the 41 characters from 105 are
    // returned.
    return d.substr(a + 5, b - a - 5);
}

bool chosen_renderer::start(const char *tag, const std::string &name,
                            const std::string &gmediarender_udn) {
    const char *which = getenv("RENDERCLI_INTEROP_RENDERER");
    // Unset or any other value selects gmediarender.
    rygel = which && std::strcmp(which, "rygel") == 0;
    dir = make_temp_dir(tag);
    if (dir.empty()) return false;
    if (rygel)
        udn = start_rygel(proc, dir, name);
    else if (start_gmediarender(proc, dir, name, gmediarender_udn))
        udn = gmediarender_udn;
    // udn doubles as the success flag; dir stays set after a failed launch, so callers can still
    // name the log folder and stop() can remove it.
    return !udn.empty();
}

void chosen_renderer::stop() {
    // The renderer ends first, so it is not still writing into the folder being removed.
    proc.stop(SIGTERM, 5000);
    if (!getenv("RENDERCLI_INTEROP_KEEP") && !dir.empty()) remove_tree(dir);
}

}  // namespace interop
