/*
 * Starting gmediarender and Rygel for the end-to-end benchmarks (see
 * e2e_renderers.h).
 */
#include "e2e_renderers.h"

#include <glib.h>
#include <signal.h>

#include <cstdlib>

namespace rcbench {

namespace {

bool start_gmediarender(renderer_process &r, std::string *error) {
    r.udn = "uuid:9b2d6c1e-4a7f-4e3b-8c5d-2f1a0e9d8c7b";
    const std::string log = r.dir + "/gmediarender.log";
    if (!r.proc.start({"gmediarender", "-I", "vA", "-f", "Bench Renderer", "-u", r.udn.substr(5),
                       "--gstout-audiopipe=fakesink sync=true", "--logfile=stdout"},
                      {}, {}, log)) {
        *error = "gmediarender did not start";
        return false;
    }
    if (!poll_until([&] { return read_file(log).find("Ready for rendering") != std::string::npos; },
                   10000)) {
        *error = "gmediarender not ready within 10 s; log in " + log;
        return false;
    }
    return true;
}

bool start_rygel(renderer_process &r, std::string *error) {
    for (const char *sub : {"/config", "/cache", "/data", "/home"})
        g_mkdir_with_parents((r.dir + sub).c_str(), 0700);
    std::string conf =
        "[general]\nipv6=false\nenable-transcoding=false\nupnp-enabled=true\n"
        "interface=lo\nport=0\nlog-level=*:3\n"
        "media-engine=librygel-media-engine-gst.so\n"
        "allow-upload=false\nallow-deletion=false\n"
        "[Playbin]\nenabled=true\ntitle=Bench Rygel\naudio-sink=fakesink sync=true\n";
    for (const char *off : {"MediaExport", "Tracker", "Tracker3", "LMS", "GstLaunch", "MPRIS",
                            "External", "Ruih", "Test"})
        conf += std::string("[") + off + "]\nenabled=false\n";
    write_file(r.dir + "/config/rygel.conf", conf);
    const std::string log = r.dir + "/rygel.log";
    if (!r.proc.start({"rygel"},
                      {{"HOME", r.dir + "/home"},
                       {"XDG_CONFIG_HOME", r.dir + "/config"},
                       {"XDG_CACHE_HOME", r.dir + "/cache"},
                       {"XDG_DATA_HOME", r.dir + "/data"}},
                      {"DBUS_SESSION_BUS_ADDRESS"}, log)) {
        *error = "rygel did not start";
        return false;
    }
    // Rygel writes the description it serves, UDN included, once its
    // renderer is set up.
    const std::string desc = r.dir + "/config/Rygel/Playbin.xml";
    if (!poll_until([&] { return read_file(desc).find("</UDN>") != std::string::npos; }, 15000)) {
        *error = "rygel wrote no description within 15 s; log in " + log;
        return false;
    }
    const std::string d = read_file(desc);
    const size_t a = d.find("<UDN>"), b = d.find("</UDN>");
    r.udn = d.substr(a + 5, b - a - 5);
    run_for(300);  // it opens its sockets just after writing the file
    return true;
}

}  // namespace

bool start_renderer(const std::string &kind, renderer_process &r, std::string *error) {
    r.kind = kind;
    r.dir = make_temp_dir("rendercli-bench");
    if (r.dir.empty()) {
        *error = "no temporary folder";
        return false;
    }
    if (kind == "gmediarender") return start_gmediarender(r, error);
    if (kind == "rygel") return start_rygel(r, error);
    *error = "unknown renderer " + kind;
    return false;
}

void stop_renderer(renderer_process &r) {
    r.proc.stop(SIGTERM, 5000);
    if (!std::getenv("RENDERCLI_BENCH_KEEP")) remove_tree(r.dir);
}

}  // namespace rcbench
