/*
 * renderctl's command line: the table of commands (name, arguments,
 * options, help text), the table of options, and the parser that turns
 * argv into an Invocation or a usage error. Nothing here touches the
 * network; the parser is pure so that it can be tested on its own.
 */
#ifndef RENDERCTL_CLI_OPTIONS_H
#define RENDERCTL_CLI_OPTIONS_H

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace renderctl {

enum class Command {
    Help,
    List,
    Play,
    Pause,
    Stop,
    Resume,
    Seek,
    Volume,
    Mute,
    Status,
    Watch,
    Demo,
    Action,
    Config,
    Next,
    Previous,
    Servers,
    Browse,
    Search
};

// Option bits; a command lists the ones it takes.
enum OptionBit : unsigned {
    OPT_HELP = 1u << 0,
    OPT_INTERFACE = 1u << 1,
    OPT_TIMEOUT = 1u << 2,
    OPT_JSON = 1u << 3,
    OPT_TITLE = 1u << 4,
    OPT_ARTIST = 1u << 5,
    OPT_ALBUM = 1u << 6,
    OPT_ART = 1u << 7,
    OPT_GENRE = 1u << 8,
    OPT_CLASS = 1u << 9,
    OPT_PROTOCOL_INFO = 1u << 10,
    OPT_FOLLOW = 1u << 11,
    OPT_FOR = 1u << 12,
    OPT_NETNS_INNER = 1u << 13,  // hidden: the demo re-executed inside its namespace
    OPT_RAW = 1u << 14,
    OPT_VERSION = 1u << 15,
    OPT_SHUFFLE = 1u << 16,
    OPT_REPEAT = 1u << 17,
    OPT_VERBOSE = 1u << 18,
    OPT_SERVER = 1u << 19,     // play: the object is a media server's
    OPT_PAGE_SIZE = 1u << 20,  // browse, search: objects asked for per request
    OPT_METADATA = 1u << 21,   // browse: the object itself
    OPT_CONTAINER = 1u << 22,  // search: where to search
    OPT_FORMAT = 1u << 24,
    OPT_LONG = 1u << 25,
};

struct CommandSpec {
    Command id;
    std::string_view name;
    std::string_view arguments;  // synopsis of the positional arguments
    unsigned min_args;
    unsigned max_args;
    unsigned options;
    std::string_view summary;
    std::string_view description;
};

// Largest discovery window and watch duration accepted, in seconds.
inline constexpr double kMaxDiscoverySeconds = 300.0;
inline constexpr double kMaxWatchSeconds = 86400.0;
inline constexpr double kDefaultDiscoverySeconds = 3.0;
// The largest --page-size.
inline constexpr unsigned long kMaxPageSize = 200;

struct Invocation {
    const CommandSpec *command = nullptr;
    std::vector<std::string> args;
    bool help = false;
    std::vector<std::string> interfaces;
    double discovery_seconds = kDefaultDiscoverySeconds;
    bool json = false;
    bool follow = false;
    bool netns_inner = false;
    bool shuffle = false;  // play: a queue in random order
    bool repeat = false;   // play: the queue again from its start
    std::optional<std::string> title, artist, album, art, genre, protocol_info;
    int media_class = -1;      // -1: from the media type
    double watch_seconds = 0;  // 0: until interrupted (play: how long to keep media shown)
    bool raw = false;
    bool version = false;
    bool renderer_from_default = false;  // args[0] came from the default renderer
    bool verbose = false;                // one line per exchange on stderr
    // No renderer was named and there is no default: args[0] is empty, and
    // the only renderer found is the one addressed.
    bool renderer_unnamed = false;
    std::optional<std::string> format;  // status, watch: a --format template
    bool long_listing = false;          // list: every accepted type
    std::optional<std::string> server;  // play --server: the media server
    unsigned long page_size = 0;        // browse, search: 0 is the library's largest page
    bool metadata = false;              // browse --metadata
    std::string container = "0";        // search --container

    // Validated forms of the positional arguments.
    std::string seek_target;                  // seek: REL_TIME text, when absolute
    std::optional<long long> seek_offset_ms;  // seek: "+10" / "-5", relative to the position
    std::optional<double> seek_percent;       // seek: "50%" of the track's duration
    int volume = -1;                          // volume: -1 reads it (or changes it by volume_step)
    int volume_step = 0;                      // volume: "+5" / "-5"
    int mute = -1;                            // mute: -1 reads it, 0 off, 1 on, kMuteToggle
    // action: the in-arguments, NAME=VALUE split at the first '='.
    std::vector<std::pair<std::string, std::string>> action_args;
};

inline constexpr int kMuteToggle = 2;

struct ParseResult {
    bool ok = false;
    std::string error;  // usage error text when !ok
    Invocation invocation;
};

// argv[0] is the program name. A missing command is a usage error, except
// that --help or --version alone asks for the general usage or the version
// (command Help). `default_renderer`, when not empty, stands for the
// RENDERER argument a command is given without. On a usage error the
// invocation's command is set when the command itself was known.
ParseResult parse_command_line(int argc, const char *const *argv,
                               const std::string &default_renderer = {});

// The name among `names` closest to a misspelled `word` (at most two edits,
// one for words of up to four letters, or `word` a prefix of just one
// name), or empty.
std::string closest_name(std::string_view word, const std::vector<std::string_view> &names);

// "50" or "12.5" (the text before a '%'): a share 0..100, or nullopt.
std::optional<double> parse_percent(std::string_view text);

// "+N" / "-N" with N a whole number, or nullopt.
std::optional<int> parse_step(std::string_view text);

const CommandSpec *find_command(std::string_view name);
const std::vector<CommandSpec> &command_specs();

std::string general_usage();
std::string command_usage(const CommandSpec &spec);

// Parses the discovery timeout and similar: a positive decimal number of
// seconds no greater than max.
std::optional<double> parse_seconds(std::string_view text, double max);
// "on"/"off" (also 1/0, yes/no, true/false), case-insensitive.
std::optional<int> parse_on_off(std::string_view text);
// A whole number 0..100.
std::optional<int> parse_volume(std::string_view text);
// "audio", "image" or "video" to 0, 1, 2.
std::optional<int> parse_media_class(std::string_view text);

}  // namespace renderctl

#endif
