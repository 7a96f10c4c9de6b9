/*
 * One simulated media server on GUPnP's device side: a root device of type
 * MediaServer:1 with a ContentDirectory, on its own GUPnP context, whose
 * library is a root container "0" holding one container "c" of tracks.
 * Its behaviour is one of the hostile modes below (or none): what a broken
 * or hostile server on a home network does to a control point that trusts
 * it. Each Browse it receives is counted, so a test can tell how much the
 * control point asked for.
 *
 * Only for use inside a network namespace of the test's own (see
 * sim_netns_guard.h): start() refuses to run in the machine's namespace.
 */
#ifndef RCSIM_SIM_SERVER_H
#define RCSIM_SIM_SERVER_H

#include <cstddef>
#include <memory>
#include <string>

namespace rcsim {

enum class Hostile {
    kNone,            // "c" holds three tracks, told truthfully
    kBillionMatches,  // "c" claims a billion children and every page is full
    kEndless,         // "c" gives one new track per page and never says its total
    kHugeResult,      // every page of "c" is a document of 8 MiB
    kDeepResult,      // every page of "c" nests 100000 elements deep
    kSilent,          // no Browse is ever answered
};

struct ServerOptions {
    std::string udn;  // "uuid:..."; made up when empty
    std::string friendly_name = "Simulated Server";
    std::string interface_name = "lo";
    Hostile hostile = Hostile::kNone;
};

class MediaServer {
public:
    static std::unique_ptr<MediaServer> start(const ServerOptions &options, std::string *error);
    // Says byebye and releases everything; held requests are dropped with
    // their connections.
    ~MediaServer();
    MediaServer(const MediaServer &) = delete;
    MediaServer &operator=(const MediaServer &) = delete;

    const std::string &udn() const;
    // Browse requests received, of one object and flag ("" for any).
    unsigned browses(const std::string &object_id = "") const;
    // The largest RequestedCount any Browse asked for.
    unsigned largest_request() const;

    struct Impl;

private:
    explicit MediaServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace rcsim

#endif
