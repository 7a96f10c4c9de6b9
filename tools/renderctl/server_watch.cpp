/*
 * The session's media servers and their pages. A page's completion is
 * told apart from a late one (a call that outlived its wait) by the serial
 * in its user pointer, as the renderer commands' are.
 */
#include "server_watch.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>

#include "command_support.h"
#include "renderer_selection.h"
#include "safe_text.h"

namespace renderctl {

ServerWatch *ServerWatch::current_ = nullptr;

namespace {

std::string text_or_empty(const char *s) { return s ? s : ""; }

// ContentDirectory's own errors, by code.
struct CdsError {
    int code;
    const char *name;
};
constexpr CdsError kCdsErrors[] = {
    {401, "Invalid Action"},
    {402, "Invalid Args"},
    {501, "Action Failed"},
    {701, "No such object"},
    {708, "Unsupported or invalid search criteria"},
    {709, "Unsupported or invalid sort criteria"},
    {710, "No such container"},
    {720, "Cannot process the request"},
};

// A wait a little longer than the library's own bound on a call, so that
// its timeout is the one reported.
constexpr double kPageWaitSeconds = RENDERCLI_SERVER_TIMEOUT_SECONDS + 5.0;

}  // namespace

ServerWatch::~ServerWatch() {
    if (current_ == this) current_ = nullptr;
}

bool ServerWatch::start() {
    static const rendercli_server_callbacks callbacks = {on_found, on_lost, nullptr};
    current_ = this;
    watching_ = rendercli_servers_watch(&callbacks, nullptr) == 0;
    if (!watching_) print_error("cannot watch for media servers");
    return watching_;
}

void ServerWatch::on_found(void *, rendercli_server *server, const rendercli_server_info *info) {
    if (!current_ || !info || !info->udn) return;
    ServerInfo s;
    s.record.udn = info->udn;
    s.record.name = text_or_empty(info->name);
    s.record.location = text_or_empty(info->location);
    s.record.manufacturer = text_or_empty(info->manufacturer);
    s.record.model = text_or_empty(info->model_name);
    s.model_number = text_or_empty(info->model_number);
    s.icon_url = text_or_empty(info->icon_url);
    auto &known = current_->known_;
    known.erase(std::remove_if(known.begin(), known.end(),
                               [&](const Known &k) { return k.info.record.udn == s.record.udn; }),
                known.end());
    known.push_back({server, s});
}

void ServerWatch::on_lost(void *, rendercli_server *server) {
    if (!current_) return;
    auto &known = current_->known_;
    known.erase(std::remove_if(known.begin(), known.end(),
                               [&](const Known &k) { return k.handle == server; }),
                known.end());
}

std::vector<ServerInfo> ServerWatch::servers() const {
    std::vector<RendererInfo> records;
    for (const auto &k : known_) records.push_back(k.info.record);
    sort_for_listing(records);
    std::vector<ServerInfo> out;
    for (const auto &r : records)
        for (const auto &k : known_)
            if (k.info.record.udn == r.udn) out.push_back(k.info);
    return out;
}

rendercli_server *ServerWatch::handle(const std::string &udn) const {
    for (const auto &k : known_)
        if (k.info.record.udn == udn) return k.handle;
    return nullptr;
}

std::optional<ServerInfo> ServerWatch::find(SessionLoop &session, const Invocation &inv,
                                            const std::string &query) {
    // The renderers' rule: a UDN settles as soon as it answers, an exact
    // name once the first answers are in, anything else takes the window.
    const gint64 start = g_get_monotonic_time();
    const auto records = [&] {
        std::vector<RendererInfo> r;
        for (const auto &s : servers()) r.push_back(s.record);
        return r;
    };
    const auto elapsed = [&] { return (g_get_monotonic_time() - start) / 1e6; };
    session.run_until(
        [&] {
            const bool judged = query_names_udn(query) || elapsed() >= kNameSettleSeconds;
            return judged && selection_settled(records(), query);
        },
        inv.discovery_seconds);
    if (session.interrupted()) {
        print_error("interrupted");
        return std::nullopt;
    }
    const auto list = records();
    const Selection sel = select_renderer(list, query);
    if (sel.outcome != SelectionOutcome::Found) {
        print_error(selection_error(list, query, sel, "server"));
        return std::nullopt;
    }
    return servers()[sel.index];
}

void ServerWatch::on_page(void *user, int status, const rendercli_server_page *page) {
    ServerWatch *w = current_;
    if (!w || reinterpret_cast<uintptr_t>(user) != w->serial_ || w->arrived_) return;
    w->arrived_ = true;
    w->result_.status = status;
    if (status != 0 || !page) return;
    w->result_.count = page->count;
    w->result_.total_matches = page->total_matches;
    w->result_.cut = page->cut;
    if (w->sink_)
        for (size_t i = 0; i < page->count; ++i) (*w->sink_)(page->objects[i]);
}

ServerWatch::PageResult ServerWatch::page(SessionLoop &session, const PageSubmit &submit,
                                          const ObjectSink &each) {
    current_ = this;
    arrived_ = false;
    result_ = PageResult{};
    sink_ = &each;
    void *user = reinterpret_cast<void *>(++serial_);
    const int rc = submit(on_page, user);
    if (rc != 0) {
        sink_ = nullptr;
        PageResult refused;
        refused.status = rc;
        return refused;
    }
    session.run_until([&] { return arrived_; }, kPageWaitSeconds);
    sink_ = nullptr;
    if (!arrived_) {
        PageResult none;
        none.status = session.interrupted() ? kInterrupted : RENDERCLI_E_TIMEOUT;
        return none;
    }
    return result_;
}

ServerWatch::WalkResult ServerWatch::walk(SessionLoop &session, const PageAt &page_at,
                                          unsigned long page_size, size_t limit,
                                          const ObjectSink &each) {
    WalkResult walk;
    const unsigned long size = page_size == 0 || page_size > RENDERCLI_SERVER_PAGE_MAX
                                   ? RENDERCLI_SERVER_PAGE_MAX
                                   : page_size;
    size_t requests = 0;
    const gint64 started = g_get_monotonic_time();
    for (;;) {
        const double elapsed = (g_get_monotonic_time() - started) / 1e6;
        if (walk.objects >= limit || requests >= kMaxWalkPages || elapsed >= kMaxWalkSeconds) {
            walk.cut = true;
            break;
        }
        const unsigned long start = walk.objects;
        const unsigned long count =
            std::min<unsigned long>(size, static_cast<unsigned long>(limit - walk.objects));
        ++requests;
        size_t taken = 0;
        const PageResult r = page(
            session,
            [&](rendercli_server_page_fn done, void *user) {
                return page_at(start, count, done, user);
            },
            [&](const rendercli_object &o) {
                // A server that sends more than asked is read only as far.
                if (walk.objects + taken < limit) each(o);
                ++taken;
            });
        if (r.status != 0) {
            walk.status = r.status;
            break;
        }
        walk.objects += std::min(taken, limit - walk.objects);
        walk.total_matches = r.total_matches;
        walk.cut = walk.cut || r.cut;
        if (r.count == 0) break;
        if (r.total_matches > 0 && walk.objects >= r.total_matches) break;
        // Without a total, a short page is the last.
        if (r.total_matches == 0 && r.count < count) break;
    }
    return walk;
}

std::string server_display_name(const ServerInfo &server) {
    return server.record.name.empty() ? terminal_text(server.record.udn)
                                      : "\"" + terminal_text(server.record.name) + "\"";
}

std::string server_call_error(const ServerInfo &server, const std::string &what, int status) {
    if (status == ServerWatch::kInterrupted) return "interrupted";
    std::string s = "could not " + what + " " + server_display_name(server) + ": ";
    if (status > 0) {
        s += "UPnP error " + std::to_string(status);
        for (const auto &e : kCdsErrors)
            if (e.code == status) s += std::string(" (") + e.name + ")";
        return s;
    }
    if (status == RENDERCLI_E_TIMEOUT) return s + "no answer in time";
    if (status == RENDERCLI_E_LOST) return s + "it went away";
    if (status == RENDERCLI_E_NOVALUE) return s + "its answer held no usable result";
    return s + rendercli_strerror(status);
}

}  // namespace renderctl
