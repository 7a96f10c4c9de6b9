/*
 * `renderctl play RENDERER URL-or-FILE`: works out the media type, serves a
 * local file (and local album art) on the address the renderer reached us
 * on, sets the URI with metadata, plays, and stays while serving or when
 * asked to follow.
 */
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "command_support.h"
#include "json_line.h"
#include "commands.h"
#include "media_source.h"
#include "media_type.h"
#include "playback_follow.h"
#include "rendercli.h"
#include "rendercli_app.h"
#include "queue_player.h"
#include "safe_text.h"
#include "url_probe.h"

namespace renderctl {
namespace {

// SinkProtocolInfo is evented right after the renderer is found; wait this
// long for it before deciding without it.
constexpr double kSinkWaitSeconds = 3.0;
// The first AVTransport event tells what the renderer holds now, the
// duration of its previous track among it; wait this long for it, so that
// a duration it still reports for that track is not taken for the new one.
constexpr double kFirstStateWaitSeconds = 2.0;

// Local files are served by the library; this marks that some are, and
// stops serving when it goes.
struct Serving {
    bool active = false;
    ~Serving() { reset(); }
    void reset() {
        if (active) rendercli_app_serve_stop();
        active = false;
    }
    explicit operator bool() const { return active; }
};

const char *kClassNames[] = {"audio", "image", "video"};

struct PlayMedia {
    std::string mime;  // empty when unknown
    int media_class = RENDERCLI_CLASS_AUDIO;
    std::string protocol_info;
    std::string uri;
    std::string art_uri;
    std::string title;
    std::string size;
};

std::string base_name(const std::string &path) {
    gchar *b = g_path_get_basename(path.c_str());
    std::string out = b;
    g_free(b);
    return out;
}

// Serves `path` and returns its URL, or empty after printing why not.
std::string serve(Serving &server, const RendererInfo &target, const std::string &path,
                  const std::string &mime) {
    if (target.local_address.empty()) {
        print_error("cannot tell which of our addresses " + display_name(target) +
                    " reaches, so a local file cannot be served to it; give a URL instead");
        return {};
    }
    const char *url = nullptr;
    int rc = rendercli_app_serve_file_on(target.local_address.c_str(), path.c_str(),
                                         mime.empty() ? nullptr : mime.c_str(), &url);
    if (rc == RENDERCLI_E_FAILED) {
        print_error("could not start the file server on " + target.local_address);
        return {};
    }
    if (rc != 0 || !url) {
        print_error("could not serve '" + path + "'");
        return {};
    }
    server.active = true;
    return url;
}

// Statuses that only say the server does not take HEAD; GET may still work.
bool head_not_served(unsigned status) { return status == 405 || status == 501; }

// The media type of what is to be played, before the renderer is known.
bool describe_media(const Invocation &inv, const MediaSource &src, PlayMedia &media) {
    std::optional<MediaType> type;
    UrlProbe probe;
    if (src.local) {
        std::string error;
        type = detect_file_media_type(src.location, error);
        if (!type && !inv.protocol_info) {
            print_error("'" + src.location + "': " + error + "; give --protocol-info");
            return false;
        }
        struct stat st;
        if (stat(src.location.c_str(), &st) == 0)
            media.size = std::to_string(static_cast<long long>(st.st_size));
        media.title = base_name(src.location);
        const std::string mismatch = file_content_mismatch(src.location);
        if (!mismatch.empty())
            print_warning("'" + src.location + "': " + mismatch + "; the renderer may not play it");
    } else {
        // A URL is named by the last part of its path, as a queue entry is.
        media.title = entry_label(QueueEntry{src.location, {}});
        type = media_type_from_name(src.location);
        if (!inv.protocol_info) probe = probe_url(src.location);
    }
    if (type) {
        media.mime = std::string(type->mime);
        media.media_class = type->media_class;
    }
    if (!probe.error.empty()) {
        print_warning("could not ask " + src.location + " for its type (" +
                      terminal_text(probe.error) + "); sending it anyway");
    } else if (probe.answered && probe.status >= 400 && !head_not_served(probe.status)) {
        print_error(src.location + " answered HTTP " + std::to_string(probe.status) +
                    "; the renderer could not fetch it, so it is not sent");
        return false;
    } else if (probe.answered && probe.status >= 400) {
        print_warning(src.location + " does not answer HEAD (HTTP " + std::to_string(probe.status) +
                      "); sending it anyway");
    } else if (probe.answered && !probe.mime.empty()) {
        // What the server says wins over what the name suggests.
        const int probed_class = media_class_of_mime(probe.mime);
        if (probed_class >= 0) {
            media.mime = probe.mime;
            media.media_class = probed_class;
        } else if (probe.mime != "application/octet-stream") {
            print_warning(src.location + " serves " + terminal_text(probe.mime) +
                          ", not audio, image or video");
        }
    }
    if (inv.protocol_info) {
        std::string_view m = mime_of_protocol_info(*inv.protocol_info);
        if (!m.empty() && m != "*") media.mime = std::string(m);
    }
    if (inv.media_class >= 0) media.media_class = inv.media_class;
    if (inv.title) media.title = *inv.title;
    return true;
}

// Compares the type with the renderer's list; may switch to the renderer's
// name for the same type (audio/x-wav for audio/wav, say).
void check_acceptance(const RendererInfo &target, PlayMedia &media, bool may_rename) {
    if (!target.have_sink || media.mime.empty()) return;
    const std::string &accepted = sink_types_of_class(target, media.media_class);
    std::string form = accepted_form(media.mime, accepted);
    if (form.empty()) {
        print_warning(display_name(target) + " does not list " + media.mime + " among the " +
                      kClassNames[media.media_class] + " types it accepts" +
                      (accepted.empty() ? " (it lists none)" : "") +
                      "; it may refuse the media (UPnP error 714, Illegal MIME-type)");
        return;
    }
    if (may_rename && form.size() > 2 && form.compare(form.size() - 2, 2, "/*") != 0)
        media.mime = form;
}

}  // namespace

int run_play(const Invocation &inv) {
    if (inv.server) return run_play_server(inv);
    if (wants_queue(inv)) return run_play_queue(inv);
    std::string error;
    auto src = classify_source(inv.args[1], error);
    if (!src) {
        print_error(error);
        return kExitFailure;
    }
    std::optional<MediaSource> art;
    if (inv.art) {
        art = classify_source(*inv.art, error);
        if (!art) {
            print_error("--art: " + error);
            return kExitFailure;
        }
    }
    PlayMedia media;
    if (!describe_media(inv, *src, media)) return kExitFailure;

    AppSession session;
    if (!start_session(session, inv)) return kExitFailure;
    Serving server;
    auto finish = [&](int status) {
        if (status == kExitFailure) status = failure_status(session);
        session.stop();
        server.reset();
        return status;
    };

    auto found = find_target(session, inv, inv.args[0]);
    if (!found) return finish(kExitFailure);
    session.run_until(
        [&] {
            const RendererInfo *r = session.renderer(found->udn);
            return !r || r->have_sink;
        },
        kSinkWaitSeconds);
    if (const RendererInfo *r = session.renderer(found->udn)) *found = *r;
    const RendererInfo target = *found;

    // The served Content-Type may follow the renderer's naming; a URL's type
    // is the remote server's business.
    check_acceptance(target, media, src->local && !inv.protocol_info);

    if (src->local) {
        media.uri = serve(server, target, src->location, media.mime);
        if (media.uri.empty()) return finish(kExitFailure);
    } else {
        media.uri = src->location;
    }
    if (art) {
        if (art->local) {
            std::string error_art;
            auto t = detect_file_media_type(art->location, error_art);
            media.art_uri =
                serve(server, target, art->location, t ? std::string(t->mime) : std::string());
            if (media.art_uri.empty()) return finish(kExitFailure);
        } else {
            media.art_uri = art->location;
        }
    }
    if (inv.protocol_info)
        media.protocol_info = *inv.protocol_info;
    else if (!media.mime.empty())
        media.protocol_info = protocol_info_for(media.mime, src->local);
    else
        media.protocol_info = "http-get:*:*:*";

    auto opt = [](const std::optional<std::string> &o) { return o ? o->c_str() : nullptr; };
    // With --json stdout holds the one result object.
    if (inv.json) {
    } else if (src->local)
        std::printf("serving %s as %s at %s\n", src->location.c_str(),
                    media.mime.empty() ? "(unknown type)" : media.mime.c_str(), media.uri.c_str());
    else
        std::printf("sending %s as %s\n", media.uri.c_str(),
                    media.mime.empty() ? "(unknown type)" : terminal_text(media.mime).c_str());
    // What was reported so far belongs to the previous track.
    AppSession::Reports &st = session.reports(target.udn);
    if (st.state_seq == 0 && st.duration_seq == 0)
        session.run_until([&] { return st.state_seq != 0 || st.duration_seq != 0 || st.lost; },
                          kFirstStateWaitSeconds);
    const std::string previous_duration = st.duration;
    const unsigned duration_seq_at_set = st.duration_seq;
    st.duration.clear();
    st.position.clear();
    rendercli_app_metadata md{};
    md.title = media.title.empty() ? nullptr : media.title.c_str();
    md.artist = opt(inv.artist);
    md.album = opt(inv.album);
    md.album_art_uri = media.art_uri.empty() ? nullptr : media.art_uri.c_str();
    md.genre = opt(inv.genre);
    md.size = media.size.empty() ? nullptr : media.size.c_str();
    md.protocol_info = media.protocol_info.c_str();
    md.media_class = media.media_class;
    if (!run_command(session, target, RENDERCLI_OP_SET_URL,
                     [&](rendercli_app_renderer *r, const AppSession::Completions &c, void *user) {
                         return rendercli_app_set_uri(r, media.uri.c_str(), &md, c.done, user);
                     }))
        return finish(kExitFailure);

    // A next track left on the renderer (by a queue that has ended, or
    // another control point) would follow this one, and its server may be
    // gone: cleared. A renderer that refuses an empty next URI keeps it.
    session.send(
        target,
        [](rendercli_app_renderer *r, const AppSession::Completions &c, void *user) {
            if (!rendercli_app_renderer_has_action(r, "SetNextAVTransportURI"))
                return RENDERCLI_E_FAILED;
            return rendercli_app_set_next_uri(r, "", nullptr, c.done, user);
        },
        reply_seconds(RENDERCLI_OP_SET_URL));

    FollowOptions follow;
    follow.state_seq_at_play = st.state_seq;
    if (!run_command(session, target, RENDERCLI_OP_PLAY,
                     [](rendercli_app_renderer *r, const AppSession::Completions &c, void *user) {
                         return rendercli_app_play(r, c.done, user);
                     }))
        return finish(kExitFailure);
    follow.state_seq_played = st.state_seq;
    follow.position_seq_played = st.position_seq;
    follow.previous_duration = previous_duration;
    follow.duration_seq_at_set = duration_seq_at_set;
    if (inv.json)
        std::printf("%s\n", action_json(
                                target, "play",
                                [](JsonLine &line, const void *uri) {
                                    line.text("uri", *static_cast<const std::string *>(uri));
                                },
                                &media.uri)
                                .c_str());
    else
        std::printf("playing on %s\n", display_name(target).c_str());
    std::fflush(stdout);

    follow.seconds = inv.watch_seconds;
    if (media.media_class == RENDERCLI_CLASS_IMAGE)
        return finish(show_image(session, target, follow, static_cast<bool>(server)));
    if (!server && !inv.follow && inv.watch_seconds <= 0) return finish(kExitOk);
    if (server && !inv.follow && !inv.json)
        std::printf("serving until the track stops (Ctrl-C stops it)\n");
    std::fflush(stdout);
    follow.show_progress = inv.follow;
    // On a terminal, a track renderctl stays with takes keys and shows its
    // progress, as a queue does.
    follow.keys = !inv.json && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
    follow.stop_on_interrupt = static_cast<bool>(server);
    return finish(follow_playback(session, target, follow));
}

}  // namespace renderctl
