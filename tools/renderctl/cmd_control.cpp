/*
 * The one-action commands: pause, stop, resume, seek, and volume and mute
 * with or without a value (setting it, or reading and printing it).
 */
#include <cstdio>

#include "command_support.h"
#include "commands.h"
#include "rendercli.h"

namespace renderctl {
namespace {

struct Simple {
    Command command;
    int operation;
    int (*send)(void *owner, const char *udn, const char *instance_id, int tag);
    const char *done;  // printed on success
};

constexpr Simple kSimple[] = {
    {Command::Pause, RENDERCLI_OP_PAUSE, rendercli_pause, "paused"},
    {Command::Stop, RENDERCLI_OP_STOP, rendercli_stop_playing, "stopped"},
    {Command::Resume, RENDERCLI_OP_PLAY, rendercli_start_playing, "playing"},
};

bool run_on(ControlSession &session, const RendererInfo &target, const Invocation &inv)
{
    const char *udn = target.udn.c_str();
    const Command c = inv.command->id;
    for (const auto &s : kSimple) {
        if (s.command != c) continue;
        if (!run_command(session, target, s.operation,
                         [&](void *owner, int tag) { return s.send(owner, udn, "0", tag); }))
            return false;
        std::printf("%s\n", s.done);
        return true;
    }

    RendererState &st = session.state(target.udn);
    switch (c) {
    case Command::Seek:
        if (!run_command(session, target, RENDERCLI_OP_SEEK, [&](void *owner, int tag) {
                return rendercli_seek(owner, udn, "0", inv.seek_target.c_str(), tag);
            }))
            return false;
        std::printf("seeked to %s\n", inv.seek_target.c_str());
        return true;
    case Command::Volume: {
        if (inv.volume >= 0) {
            const std::string v = std::to_string(inv.volume);
            if (!run_command(session, target, RENDERCLI_OP_SET_VOLUME,
                             [&](void *owner, int tag) { return rendercli_set_volume(owner, udn, "0", v.c_str(), tag); }))
                return false;
            std::printf("volume set to %d\n", inv.volume);
            return true;
        }
        if (!run_command(
                session, target, RENDERCLI_OP_GET_VOLUME,
                [&](void *owner, int tag) { return rendercli_get_volume(owner, udn, "0", tag); },
                &st.volume_seq))
            return false;
        std::printf("volume: %d\n", st.volume);
        return true;
    }
    case Command::Mute: {
        if (inv.mute >= 0) {
            if (!run_command(session, target, RENDERCLI_OP_SET_MUTE,
                             [&](void *owner, int tag) { return rendercli_set_mute(owner, udn, "0", inv.mute, tag); }))
                return false;
            std::printf("mute %s\n", inv.mute ? "on" : "off");
            return true;
        }
        if (!run_command(
                session, target, RENDERCLI_OP_GET_MUTE,
                [&](void *owner, int tag) { return rendercli_get_mute(owner, udn, "0", tag); },
                &st.mute_seq))
            return false;
        std::printf("mute: %s\n", st.mute ? "on" : "off");
        return true;
    }
    default:
        print_error("not a control command");
        return false;
    }
}

}  // namespace

int run_control(const Invocation &inv)
{
    ControlSession session;
    if (!start_session(session, inv)) return kExitFailure;
    auto target = find_target(session, inv, inv.args[0]);
    bool ok = target && run_on(session, *target, inv);
    session.stop();
    return ok ? kExitOk : kExitFailure;
}

}  // namespace renderctl
