/*
 * The media servers of a renderctl session: watched once the session has
 * started the library, kept as handles with what their found callback
 * told, chosen by index, UDN or name as renderers are, and asked for pages
 * of objects (Browse, Search) one call at a time with a bounded wait.
 */
#ifndef RENDERCTL_SERVER_WATCH_H
#define RENDERCTL_SERVER_WATCH_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli_options.h"
#include "rendercli_servers.h"
#include "server_objects.h"
#include "session_loop.h"

namespace renderctl {

class ServerWatch {
public:
    ServerWatch() = default;
    ~ServerWatch();
    ServerWatch(const ServerWatch &) = delete;
    ServerWatch &operator=(const ServerWatch &) = delete;

    // Starts watching; the session must have started the library.
    bool start();
    // The servers known now, in listing order.
    std::vector<ServerInfo> servers() const;
    rendercli_server *handle(const std::string &udn) const;

    // Waits for the servers for the invocation's window (a UDN or an exact
    // name ends it early, as for renderers) and chooses the one `query`
    // names; prints the error and returns nullopt when there is none or
    // more than one.
    std::optional<ServerInfo> find(SessionLoop &session, const Invocation &inv,
                                   const std::string &query);

    // One page of a Browse or Search, as the submit call starts it with the
    // completion and user pointer it is given. `each` sees every object
    // while the page is valid. Returns the status (a refusal, the
    // completion's, RENDERCLI_E_TIMEOUT for none within the bound, or
    // kInterrupted).
    struct PageResult {
        int status = RENDERCLI_E_TIMEOUT;
        size_t count = 0;
        unsigned long total_matches = 0;
        bool cut = false;
    };
    using PageSubmit = std::function<int(rendercli_server_page_fn done, void *user)>;
    using ObjectSink = std::function<void(const rendercli_object &object)>;
    PageResult page(SessionLoop &session, const PageSubmit &submit, const ObjectSink &each);
    static constexpr int kInterrupted = -1000;

    // Every page of a listing, from index 0: pages of `page_size` (0: the
    // library's largest) until the server has given TotalMatches, or a page
    // comes back empty, or `limit` objects or kMaxWalkPages requests were
    // read or kMaxWalkSeconds have passed, whichever is first (a server may
    // claim any total, and answer each page slowly).
    struct WalkResult {
        int status = 0;  // of the first page that failed; 0 when none did
        size_t objects = 0;
        unsigned long total_matches = 0;
        bool cut = false;  // stopped at a bound before the server's end
    };
    using PageAt = std::function<int(unsigned long start, unsigned long count,
                                     rendercli_server_page_fn done, void *user)>;
    WalkResult walk(SessionLoop &session, const PageAt &page_at, unsigned long page_size,
                    size_t limit, const ObjectSink &each);
    static constexpr size_t kMaxWalkObjects = 10000;
    static constexpr size_t kMaxWalkPages = 200;
    static constexpr double kMaxWalkSeconds = 120.0;

private:
    static void on_found(void *user, rendercli_server *server, const rendercli_server_info *info);
    static void on_lost(void *user, rendercli_server *server);
    static void on_page(void *user, int status, const rendercli_server_page *page);

    struct Known {
        rendercli_server *handle;
        ServerInfo info;
    };
    std::vector<Known> known_;
    bool watching_ = false;

    // The page awaited: its serial, what arrived, and where objects go.
    static ServerWatch *current_;
    uintptr_t serial_ = 0;
    bool arrived_ = false;
    PageResult result_;
    const ObjectSink *sink_ = nullptr;
};

// The message for a failed server call (`what`: "browse", "search").
std::string server_call_error(const ServerInfo &server, const std::string &what, int status);

// "Library" (quoted friendly name), or the UDN when there is no name.
std::string server_display_name(const ServerInfo &server);

}  // namespace renderctl

#endif
