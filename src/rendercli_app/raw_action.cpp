/*
 * Raw actions: any action of a renderer's services, with the in-arguments
 * the application gives and its out-arguments handed back by name. The
 * service is named by its short name or its type and looked up in the
 * renderer's service list when the command is accepted; the action goes to
 * that service (or, with none named, to whichever lists it) with each value
 * as given. The values of the reply come from the stack escaped once, as
 * the core reads them, and are unescaped for the application.
 */
#include <cstdlib>
#include <cstring>

#include "app_private.h"

namespace {

constexpr const char kTypePrefix[] = "urn:";

rendercli_app_renderer *by_serial(uint64_t serial) {
    for (rendercli_app_renderer *r = app().renderers; r != nullptr; r = r->next)
        if (r->in_flight != nullptr && r->in_flight->serial == serial) return r;
    return nullptr;
}

// The version at the end of a service type ("...:AVTransport:2"), and the
// length of what stands before it; false when it does not end in one.
bool split_version(const char *type, size_t *stem, long *version) {
    const char *colon = std::strrchr(type, ':');
    if (colon == nullptr || colon[1] == '\0') return false;
    char *end = nullptr;
    *version = std::strtol(colon + 1, &end, 10);
    if (*end != '\0' || *version < 1) return false;
    *stem = size_t(colon - type);
    return true;
}

// Whether a service of type `have` serves what `want` names: a short name
// ("AVTransport") matches the type's name field, a full type matches the
// same type at its version or a later one.
bool serves(const char *have, const char *want) {
    size_t have_stem = 0, want_stem = 0;
    long have_version = 0, want_version = 0;
    if (!split_version(have, &have_stem, &have_version)) return std::strcmp(have, want) == 0;
    if (std::strncmp(want, kTypePrefix, sizeof kTypePrefix - 1) != 0) {
        // The name field is the one between ":service:" and the version.
        const char *name = have + have_stem;
        while (name > have && name[-1] != ':') --name;
        const size_t length = size_t(have + have_stem - name);
        return std::strlen(want) == length && std::strncmp(name, want, length) == 0;
    }
    if (!split_version(want, &want_stem, &want_version)) return std::strcmp(have, want) == 0;
    return have_stem == want_stem && std::strncmp(have, want, have_stem) == 0 &&
           have_version >= want_version;
}

// The type of the renderer's service that serves `want`, or null.
const char *service_type_for(const rendercli_app_renderer *r, const char *want) {
    const renderer_device *record = renderer_device_find_by_udn(r->udn);
    if (record == nullptr || record->handle == nullptr) return nullptr;
    const auto *device = static_cast<const UpnpapiCliDevice *>(record->handle);
    for (const UpnpapiCliServiceEntry *e = device->services; e != nullptr; e = e->next)
        if (e->info != nullptr && e->info->service_type != nullptr &&
            serves(e->info->service_type, want))
            return e->info->service_type;
    return nullptr;
}

int raw_done(void *, void *cookie, int error, varstruct *results) {
    rendercli_app_renderer *r = by_serial(reinterpret_cast<uintptr_t>(cookie));
    if (r == nullptr || r->in_flight->op != app_op::raw_action) return 0;
    size_t count = 0, bytes = 0;
    for (const varstruct *v = results; v != nullptr; v = v->next) {
        if (v->name == nullptr || v->value == nullptr) continue;
        ++count;
        bytes += std::strlen(v->value) + 1;
    }
    app_outcome outcome{};
    outcome.status = error;
    auto *out = static_cast<rendercli_app_argument *>(
        count > 0 ? rc_calloc(count, sizeof(rendercli_app_argument)) : nullptr);
    char *texts = static_cast<char *>(count > 0 ? rc_malloc(bytes) : nullptr);
    if (count > 0 && (out == nullptr || texts == nullptr)) {
        if (error == 0) outcome.status = RENDERCLI_E_FAILED;
        count = 0;
    }
    size_t i = 0;
    char *at = texts;
    for (const varstruct *v = results; v != nullptr && i < count; v = v->next) {
        if (v->name == nullptr || v->value == nullptr) continue;
        out[i].name = v->name;
        out[i].value = at;
        at += MiniXML_unescape_into(v->value, std::strlen(v->value), at) + 1;
        ++i;
    }
    outcome.out = out;
    outcome.out_count = count;
    app_finish(r, reinterpret_cast<uintptr_t>(cookie), outcome);
    rc_free(texts);
    rc_free(out);
    return 0;
}

}  // namespace

int app_send_raw(rendercli_app_renderer *r, app_command *cmd) {
    renderer_device *record = renderer_device_find_by_udn(r->udn);
    if (record == nullptr) return RENDERCLI_E_NORENDERER;
    varstruct *args = nullptr;
    bool built = true;
    for (size_t i = 0; i < cmd->arg_count; ++i) {
        const varstruct *node =
            rendercli_alloc_varstruct(&args, cmd->args[2 * i], cmd->args[2 * i + 1]);
        built = built && node != nullptr && node->name != nullptr && node->value != nullptr;
    }
    if (!built) {
        rendercli_free_varlist(args);
        return RENDERCLI_E_FAILED;
    }
    void *cookie = reinterpret_cast<void *>(static_cast<uintptr_t>(cmd->serial));
    const int submitted =
        cmd->service != nullptr
            ? UpnpapiCliServiceActionAsync(record->handle, cmd->service, cmd->text, args, raw_done,
                                           cookie)
            : UpnpapiCliActionAsync(record->handle, cmd->text, args, raw_done, cookie);
    rendercli_free_varlist(args);
    return submitted == 0 ? 0 : RENDERCLI_E_FAILED;
}

extern "C" int rendercli_app_action(rendercli_app_renderer *renderer, const char *service,
                                    const char *action, const rendercli_app_argument *args,
                                    size_t count, rendercli_app_action_fn done, void *user) {
    // A NULL handle wins over a bad argument, as for every command.
    if (renderer == nullptr || renderer->dead) return RENDERCLI_E_NORENDERER;
    if (action == nullptr || *action == '\0' || count > RENDERCLI_APP_ACTION_ARGS_MAX ||
        (count > 0 && args == nullptr))
        return RENDERCLI_E_INVALID;
    for (size_t i = 0; i < count; ++i)
        if (args[i].name == nullptr || *args[i].name == '\0' || args[i].value == nullptr)
            return RENDERCLI_E_INVALID;
    const char *type = nullptr;
    if (service != nullptr) {
        type = service_type_for(renderer, service);
        if (type == nullptr) return RENDERCLI_E_INVALID;
    }
    app_command *cmd = app_command_new(app_op::raw_action, reinterpret_cast<void *>(done), user);
    if (cmd == nullptr) return RENDERCLI_E_FAILED;
    bool ok = true;
    auto copy = [&ok](const char *text) {
        char *c = rc_strdup(text);
        if (c == nullptr) ok = false;
        return c;
    };
    cmd->text = copy(action);
    if (type != nullptr) cmd->service = copy(type);
    if (count > 0) {
        cmd->args = static_cast<char **>(rc_calloc(count * 2, sizeof(char *)));
        if (cmd->args == nullptr) ok = false;
    }
    for (size_t i = 0; ok && i < count; ++i) {
        cmd->args[2 * i] = copy(args[i].name);
        cmd->args[2 * i + 1] = copy(args[i].value);
        cmd->arg_count = i + 1;
    }
    if (!ok) {
        app_command_free(cmd);
        return RENDERCLI_E_FAILED;
    }
    return app_enqueue(renderer, cmd);
}
