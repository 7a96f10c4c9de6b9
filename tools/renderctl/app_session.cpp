/*
 * The session on the application interface: the found and lost callbacks
 * keep the record of renderers, and each command's completion is told
 * apart from a late one by the serial carried in its user pointer.
 */
#include "app_session.h"

#include <cstdint>

namespace renderctl {

AppSession *AppSession::current_ = nullptr;

namespace {

std::string text_or_empty(const char *s) { return s ? s : ""; }

// A status of the application interface as the kind of outcome the
// commands report.
OutcomeKind outcome_kind(int status)
{
    if (status == 0) return OutcomeKind::Done;
    if (status == RENDERCLI_E_LOST) return OutcomeKind::Lost;
    if (status == RENDERCLI_E_TIMEOUT) return OutcomeKind::TimedOut;
    return OutcomeKind::Failed;
}

}  // namespace

AppSession::~AppSession() { stop(); }

bool AppSession::start(const std::vector<std::string> &interfaces, std::string &error)
{
    static const rendercli_app_callbacks callbacks = {on_found, on_lost};
    // The callbacks may come during the start already.
    auto *const before = current_;
    current_ = this;
    if (open(interfaces, error, [] { return rendercli_app_init(&callbacks, nullptr) == 0; })) return true;
    current_ = before;
    return false;
}

void AppSession::stop()
{
    close(rendercli_app_deinit);
    if (current_ == this) current_ = nullptr;
}

Outcome AppSession::send(const RendererInfo &target, const Submit &submit, double seconds, Value value)
{
    Outcome o;
    arrived_ = false;
    void *user = reinterpret_cast<void *>(++serial_);
    static const Completions completions = {on_done, on_volume, on_mute};
    const int rc = submit(rendercli_app_find(target.udn.c_str()), completions, user);
    if (rc != 0) {
        o.kind = OutcomeKind::Refused;
        o.error = rc;
        return o;
    }
    const unsigned events_before = evented_[{target.udn, value}].count;
    // The library completes the command on the renderer's loss too.
    run_until([&] { return arrived_; }, seconds);
    if (arrived_) {
        o.kind = outcome_kind(status_);
        o.error = status_;
    } else {
        o.kind = interrupted() ? OutcomeKind::Interrupted : OutcomeKind::TimedOut;
    }
    if (value == Value::None || o.kind == OutcomeKind::Done || o.kind == OutcomeKind::Interrupted) return o;
    const Evented &now = evented_[{target.udn, value}];
    if (now.count == events_before) return o;
    value_ = now.value;
    return Outcome{OutcomeKind::Done, 0, 0};
}

void AppSession::complete(void *user, int status, int value)
{
    if (reinterpret_cast<uintptr_t>(user) != serial_ || arrived_) return;
    arrived_ = true;
    status_ = status;
    if (status == 0) value_ = value;
}

void AppSession::on_found(void *, rendercli_app_renderer *renderer, const rendercli_app_renderer_info *info)
{
    if (!current_ || !info || !info->udn) return;
    RendererInfo ri;
    ri.udn = info->udn;
    ri.name = text_or_empty(info->name);
    ri.location = text_or_empty(info->location);
    ri.manufacturer = text_or_empty(info->manufacturer);
    ri.model = text_or_empty(info->model_name);
    ri.local_address = text_or_empty(info->local_address);
    current_->add_renderer(ri);
    static const rendercli_app_events events = {
        nullptr, nullptr, nullptr, nullptr, on_volume_event, on_mute_event, nullptr, nullptr, nullptr,
    };
    rendercli_app_watch(renderer, &events, nullptr);
}

void AppSession::on_lost(void *, rendercli_app_renderer *renderer)
{
    if (current_ && renderer) current_->remove_renderer(rendercli_app_udn(renderer));
}

void AppSession::on_done(void *user, int status)
{
    if (current_) current_->complete(user, status, 0);
}

void AppSession::on_volume(void *user, int status, int volume)
{
    if (current_) current_->complete(user, status, volume);
}

void AppSession::on_mute(void *user, int status, bool muted)
{
    if (current_) current_->complete(user, status, muted ? 1 : 0);
}

void AppSession::on_volume_event(void *, rendercli_app_renderer *renderer, int volume)
{
    if (current_) current_->evented(renderer, Value::Volume, volume);
}

void AppSession::on_mute_event(void *, rendercli_app_renderer *renderer, bool muted)
{
    if (current_) current_->evented(renderer, Value::Mute, muted ? 1 : 0);
}

void AppSession::evented(rendercli_app_renderer *renderer, Value which, int value)
{
    if (!renderer) return;
    Evented &e = evented_[{rendercli_app_udn(renderer), which}];
    e.value = value;
    ++e.count;
}

}  // namespace renderctl
