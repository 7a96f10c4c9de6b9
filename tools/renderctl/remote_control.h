/*
 * The remote control of a running `renderctl play`: the play listens on a
 * UNIX socket of its own, one per renderer UDN, in a directory only the
 * user can enter ($XDG_RUNTIME_DIR/renderctl, else /tmp/renderctl-UID,
 * 0700 and owned by the user; anything else is refused), and another
 * renderctl steers it through a line protocol:
 *
 *   client: COMMAND "\n"         who, next, previous, pause, resume, stop, status
 *   server: "ok" [" " TEXT] "\n" then, for status, lines of "key: value";
 *           or "error " TEXT "\n"; then it closes.
 *
 * A request is one line of at most kRemoteLineMax bytes, read within
 * kRemoteReadMs; longer or slower ones are dropped. The sockets are 0600;
 * one whose play has gone (nothing listens) is removed by whoever finds it.
 */
#ifndef RENDERCTL_REMOTE_CONTROL_H
#define RENDERCTL_REMOTE_CONTROL_H

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace renderctl {

inline constexpr size_t kRemoteLineMax = 256;
inline constexpr unsigned kRemoteReadMs = 2000;
inline constexpr size_t kRemoteClientsMax = 8;
inline constexpr size_t kRemoteReplyMax = 16384;

// The directory of the sockets, created when `create` and missing: the
// path, or nullopt with `error` when it is missing or not safely ours.
std::optional<std::string> remote_directory(bool create, std::string &error);

// True when `path` is a directory owned by the user that nobody else may
// enter or write (no symbolic link).
bool private_directory(const std::string &path);

// The socket's file name for a renderer UDN: the UDN's letters, digits,
// '-' and '.', every other byte as "_", at most 64 bytes, ".sock".
std::string remote_socket_name(const std::string &udn);

// The listening side, in the GLib main loop of the play.
class RemoteServer {
public:
    // The answer to a request line (without its line end): the whole reply.
    using Handler = std::function<std::string(const std::string &request)>;
    RemoteServer() = default;
    ~RemoteServer();
    RemoteServer(const RemoteServer &) = delete;
    RemoteServer &operator=(const RemoteServer &) = delete;

    // Listens for the renderer `udn`; a stale socket there is replaced, a
    // live one (another play for the same renderer) is taken over.
    bool open(const std::string &udn, Handler handler, std::string &error);
    void close();
    const std::string &path() const { return path_; }

    struct Client;
    // Called from the main loop's sources.
    void accept_clients();
    void read_client(Client *client);
    void drop(Client *client);

private:
    int fd_ = -1;
    unsigned source_ = 0;
    std::string path_;
    unsigned long long inode_ = 0;  // of our socket file, so that only ours is removed
    Handler handler_;
    std::vector<Client *> clients_;
};

// A play that answered: its socket, and the renderer it plays on.
struct RemotePlay {
    std::string path, udn, name;
};

// The plays running now, asked "who"; sockets nothing listens on are
// removed on the way.
std::vector<RemotePlay> running_plays();

// Sends one request to the play at `path` and returns its reply (bounded
// in size and time), or nullopt with `error`.
std::optional<std::string> remote_request(const std::string &path, const std::string &request,
                                          std::string &error);

}  // namespace renderctl

#endif
