/*
 * One row per action: the command that sends it and its operation code.
 */
#include "fault_commands.h"

#include <cstring>

#include "rendercli.h"

namespace rcfault {

namespace {

// Turns a SOAP action name into a call of the matching library command with fixed arguments. Both
// issue() and operation_of() find the name in kRows through row(), so the command and its
// operation code come from one entry. The small wrappers bring commands of differing signatures to
// one shape (owner, UDN, tag), which lets the table hold them as plain function pointers. The URL
// and title here carry & and quotes, which are special characters in XML.
int set_url(void *owner, const char *udn, int tag) {
    return rendercli_set_url(owner, udn, "0", "http://127.0.0.1:9/track.mp3?a=1&b=2", "1", "0",
                             "Track & \"Title\"", "Artist", "Album", nullptr, "Genre", "1000",
                             "0:03:00", "http-get:*:audio/mpeg:*", nullptr, nullptr,
                             RENDERCLI_CLASS_AUDIO, tag);
}
int play(void *o, const char *u, int t) { return rendercli_start_playing(o, u, "0", t); }
int stop(void *o, const char *u, int t) { return rendercli_stop_playing(o, u, "0", t); }
int pause_cmd(void *o, const char *u, int t) { return rendercli_pause(o, u, "0", t); }
int seek(void *o, const char *u, int t) { return rendercli_seek(o, u, "0", "0:00:10", t); }
int set_volume(void *o, const char *u, int t) { return rendercli_set_volume(o, u, "0", "30", t); }
int set_mute(void *o, const char *u, int t) { return rendercli_set_mute(o, u, "0", 1, t); }
int get_volume(void *o, const char *u, int t) { return rendercli_get_volume(o, u, "0", t); }
int get_mute(void *o, const char *u, int t) { return rendercli_get_mute(o, u, "0", t); }
int get_state(void *o, const char *u, int t) { return rendercli_get_transport_state(o, u, "0", t); }
int get_media(void *o, const char *u, int t) { return rendercli_get_media_info(o, u, "0", t); }

struct Row {
    const char *action;
    int operation;
    int (*command)(void *, const char *, int);
};

// The order is free because lookup goes by name, but a name may appear once only: row() stops at
// the first match.
constexpr Row kRows[] = {
    {"SetAVTransportURI", RENDERCLI_OP_SET_URL, set_url},
    {"Play", RENDERCLI_OP_PLAY, play},
    {"Stop", RENDERCLI_OP_STOP, stop},
    {"Pause", RENDERCLI_OP_PAUSE, pause_cmd},
    {"SetVolume", RENDERCLI_OP_SET_VOLUME, set_volume},
    {"GetVolume", RENDERCLI_OP_GET_VOLUME, get_volume},
    {"Seek", RENDERCLI_OP_SEEK, seek},
    {"GetMediaInfo", RENDERCLI_OP_GET_MEDIA_INFO, get_media},
    {"SetMute", RENDERCLI_OP_SET_MUTE, set_mute},
    {"GetMute", RENDERCLI_OP_GET_MUTE, get_mute},
    {"GetTransportInfo", RENDERCLI_OP_GET_TRANSPORT_STATE, get_state},
};

const Row *row(const std::string &action) {
    // Iterates by reference because the address of the entry is returned; a copy would be gone
    // after the return.
    for (const auto &r : kRows)
        if (action == r.action) return &r;
    return nullptr;
}

}  // namespace

// An unknown action sends nothing and gives -1, so a misspelt name cannot pass for a registered
// request.
int issue(const std::string &action, void *owner, const std::string &udn, int tag) {
    const Row *r = row(action);
    return r ? r->command(owner, udn.c_str(), tag) : -1;
}

// Gives 0 for an action that has no row.
int operation_of(const std::string &action) {
    const Row *r = row(action);
    return r ? r->operation : 0;
}

}  // namespace rcfault
