/*
 * How minidlna and Rygel's media-export are configured and started (see
 * server_launch.h).
 */
#include "server_launch.h"

#include <glib.h>

#include "tone_wav.h"

namespace interop {

bool write_media_library(const std::string &dir) {
    const std::string media = dir + "/media";
    if (g_mkdir_with_parents(media.c_str(), 0700) != 0) return false;
    std::string error;
    return renderctl::write_tone_wav(media + "/Tone A.wav", 2, 8000, 440.0, error) &&
           renderctl::write_tone_wav(media + "/Tone & <B>.wav", 2, 8000, 660.0, error);
}

bool start_minidlna(child_process &proc, const std::string &dir, const std::string &name,
                    const std::string &udn) {
    if (!write_media_library(dir)) return false;
    g_mkdir_with_parents((dir + "/db").c_str(), 0700);
    const std::string conf = "media_dir=A," + dir + "/media\ndb_dir=" + dir +
                             "/db\nlog_dir=" + dir + "/db\nport=8200\nnetwork_interface=lo\n" +
                             "friendly_name=" + name + "\nuuid=" + udn.substr(5) +
                             "\ninotify=no\nnotify_interval=30\n";
    if (!write_file(dir + "/minidlna.conf", conf)) return false;
    // -S: in the foreground, logging to its standard output.
    return proc.start(
        {"/usr/sbin/minidlnad", "-S", "-f", dir + "/minidlna.conf", "-P", dir + "/db/minidlna.pid"},
        {}, {}, dir + "/minidlna.log");
}

std::string start_rygel_media_export(child_process &proc, const std::string &dir,
                                     const std::string &title, bool with_renderer) {
    if (!write_media_library(dir)) return std::string();
    for (const char *sub : {"/config", "/cache", "/data", "/home"})
        g_mkdir_with_parents((dir + sub).c_str(), 0700);
    std::string conf = "[general]\nipv6=false\nenable-transcoding=false\nupnp-enabled=true\n"
                       "interface=lo\nport=0\nlog-level=*:3\n"
                       "media-engine=librygel-media-engine-gst.so\n"
                       "allow-upload=false\nallow-deletion=false\n"
                       "[MediaExport]\nenabled=true\ntitle=" +
                       title + "\nuris=" + dir + "/media\nmonitor-changes=false\n";
    conf += with_renderer ? "[Playbin]\nenabled=true\ntitle=" + title +
                                " Renderer\naudio-sink=fakesink sync=true\n"
                          : "[Playbin]\nenabled=false\n";
    for (const char *off :
         {"Tracker", "Tracker3", "LMS", "GstLaunch", "MPRIS", "External", "Ruih", "Test"})
        conf += std::string("[") + off + "]\nenabled=false\n";
    if (!write_file(dir + "/config/rygel.conf", conf)) return std::string();
    if (!proc.start({"rygel"},
                    {{"HOME", dir + "/home"},
                     {"XDG_CONFIG_HOME", dir + "/config"},
                     {"XDG_CACHE_HOME", dir + "/cache"},
                     {"XDG_DATA_HOME", dir + "/data"}},
                    {"DBUS_SESSION_BUS_ADDRESS"}, dir + "/rygel.log"))
        return std::string();
    const std::string desc = dir + "/config/Rygel/MediaExport.xml";
    if (!spin_until([&] { return read_file(desc).find("</UDN>") != std::string::npos; }, 15000))
        return std::string();
    const std::string d = read_file(desc);
    const size_t a = d.find("<UDN>"), b = d.find("</UDN>");
    if (a == std::string::npos || b < a) return std::string();
    return d.substr(a + 5, b - a - 5);
}

}  // namespace interop
