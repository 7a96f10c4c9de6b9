/*
 * The command and option tables of renderctl and the parser of its command
 * line. Options may stand before or after the command; "--" ends them, so
 * that a file whose name starts with "-" can still be played. Every value
 * is checked here, so that a malformed command line is a usage error
 * (status 2) before anything touches the network.
 */
#include "cli_options.h"

#include <glib.h>

#include <algorithm>

#include "output_template.h"
#include "queue_list.h"
#include "rendercli_app.h"
#include "time_text.h"

namespace renderctl {
namespace {

constexpr unsigned kNet = OPT_HELP | OPT_INTERFACE | OPT_TIMEOUT | OPT_VERBOSE;
// Beyond the metadata, these are the options that shape a play run. Each has to be described in
// the text of play, as command_usage adds no lines for them.
constexpr unsigned kPlayOpts = OPT_TITLE | OPT_ARTIST | OPT_ALBUM | OPT_ART | OPT_GENRE |
                               OPT_CLASS | OPT_PROTOCOL_INFO | OPT_FOLLOW | OPT_FOR;

const std::vector<CommandSpec> kCommands = {
    {Command::List, "list", "", 0, 0, kNet | OPT_JSON | OPT_LONG, "find renderers and print them",
     "Searches the network for media renderers for --timeout seconds (default 3) and prints\n"
     "one row per renderer: its index, friendly name, UDN, model and description location, and a\n"
     "line counting the audio, image and video types it accepts once it has told them. The index\n"
     "is stable for an unchanged set of renderers (rows are sorted by name, then UDN) and can\n"
     "name the renderer in the other commands. Rows fit the terminal's width (then COLUMNS,\n"
     "else 80 columns); long fields are shortened with \u2026. --long lists every accepted type;\n"
     "--json prints one JSON document on one line instead.\n"
     "  --long                   list every accepted type, one kind a line\n"},
    {Command::Play, "play", "RENDERER URL-or-FILE...", 2,
     static_cast<unsigned>(kMaxQueueEntries) + 1,
     kNet | kPlayOpts | OPT_SHUFFLE | OPT_REPEAT | OPT_JSON | OPT_SERVER,
     "play a URL or a local file, or a list of them",
     "Sets the renderer's media URI, with DIDL-Lite metadata from the options, and starts\n"
     "playback. A local file (or a file:// URL) is served over HTTP on the address the renderer\n"
     "reached us on; only the files named on the command line are served. Its MIME type comes\n"
     "from its content, then its extension; a warning is printed when the renderer does not list\n"
     "that type, or when the content does not look like the type its extension claims. A URL is\n"
     "asked for its type (HEAD) first. While a local file is served, play stays until the track\n"
     "stops. An image is done once the renderer shows it: play ends then, or after --for\n"
     "SECONDS. --follow shows the position until the track stops, and ends with an error when a\n"
     "playing track makes no progress for 15 s.\n"
     "Ctrl-C ends play with status 130: a local file stops playing, as its server goes with\n"
     "renderctl; a URL keeps playing. On a terminal, a track renderctl stays with (a local\n"
     "file, --follow, --for) shows its progress and takes keys: space pause/resume,\n"
     "left/right seek 10 s, +/- volume, q stop and quit, ? the keys.\n"
     "  --title TEXT --artist TEXT --album TEXT --genre TEXT   metadata\n"
     "  --art URL-or-FILE        album art (a local file is served too)\n"
     "  --class audio|image|video    media class (default: from the MIME type)\n"
     "  --protocol-info TEXT     protocol info of the resource (default: from the MIME type)\n"
     "  --follow                 show a progress bar until the track stops\n"
     "  --for SECONDS            play (or show) this long, then stop the renderer and end\n"
     "A URL that answers HEAD with an HTTP error (other than 405 or 501, which only say that\n"
     "HEAD is not served) is not sent: play fails.\n"
     "Several files or URLs, a folder or an .m3u/.m3u8 playlist play as a queue, in order:\n"
     "the next track is handed over before the current one ends where the renderer offers\n"
     "SetNextAVTransportURI (gapless), else started once the current one stops. A track the\n"
     "renderer refuses, or that shows no progress 20 s after it was started, is skipped. A\n"
     "Stop from outside (the renderer's remote, another control point) well before the end\n"
     "of a track stops the queue (status 0). A renderer that goes away or stops answering\n"
     "ends the queue with status 1. When the queue ends the renderer is left without a next\n"
     "track. A queue always follows its tracks (--follow changes nothing); --for SECONDS ends\n"
     "it after that long; the options that describe one track (--title, --artist, --album,\n"
     "--genre, --art, --class, --protocol-info) and --json are refused. On a terminal: space\n"
     "pause/resume, n/p next/previous, left/right seek 10 s, +/- volume, q quit, ? the keys;\n"
     "on a pipe one line per event. From another shell: renderctl next, previous, pause,\n"
     "resume, stop and status steer the queue.\n"
     "  --shuffle                play the queue in random order (drawn anew each round)\n"
     "  --repeat                 start the queue again after its last track\n"
     "A single URL is given the last part of its path as its title, as a queue entry is.\n"
     "--json prints one object once playback started: {\"renderer\": UDN, \"name\": ...,\n"
     "\"action\": \"play\", \"outcome\": \"done\", \"uri\": ...}.\n"
     "With --server SERVER, the one argument after RENDERER is an OBJECT-ID of that media\n"
     "server ('renderctl browse' shows them). An item plays the res the renderer accepts best\n"
     "(its DLNA profile, its MIME type, a wildcard of its kind; else the first served over\n"
     "HTTP, said as a fallback), with the server's own metadata; the res and why it was\n"
     "chosen are printed. A container plays its items (not those of its sub-containers) as a\n"
     "queue, with the queue's keys and lines, each item with the res the renderer lists\n"
     "(else the first served over HTTP); --shuffle and --repeat apply to it. --json applies to\n"
     "an item.\n"
     "  --server SERVER          play OBJECT-ID of this media server\n"},
    {Command::Servers, "servers", "", 0, 0, kNet | OPT_JSON, "find media servers and print them",
     "Searches the network for media servers (the music and video libraries of NAS boxes,\n"
     "routers and PCs) for --timeout seconds (default 3) and prints one row per server: its\n"
     "index, friendly name, UDN, model and description location, sorted by name, then UDN.\n"
     "The index can name the server in browse, search and play --server. --json prints one\n"
     "JSON document on one line instead: {\"servers\": [{\"index\", \"name\", \"udn\",\n"
     "\"location\", \"manufacturer\", \"model\", \"model_number\", \"icon\"}, ...]}.\n"},
    {Command::Browse, "browse", "SERVER [OBJECT-ID]", 1, 2,
     kNet | OPT_JSON | OPT_PAGE_SIZE | OPT_METADATA, "list a media server's folder",
     "Lists the children of OBJECT-ID (default \"0\", the root) of the media server, one line\n"
     "each: its id, its title, and for a container its number of children, for an item its\n"
     "artist and album, duration and type. Every child is listed: the server is asked page\n"
     "by page (--page-size objects a request, at most 200) until it has given them all, or\n"
     "10000 objects or 200 requests were read, or 120 s passed. --metadata prints OBJECT-ID\n"
     "itself instead.\n"
     "--json prints one JSON object a line: id, parent, title, class, container (true or\n"
     "false), restricted, child_count, creator, artist, album, genre, track, date, art, ref\n"
     "and res, an array of uri, protocol_info, mime, size, duration (seconds) and\n"
     "duration_text, bitrate, sample_frequency, channels, resolution; absent values null.\n"
     "SERVER is named as RENDERER is: an index from 'renderctl servers', a UDN, a name or a\n"
     "part of one.\n"
     "  --page-size N            objects asked for per request (1..200; default 200)\n"
     "  --metadata               print the object itself (BrowseMetadata)\n"},
    {Command::Search, "search", "SERVER CRITERIA", 2, 2,
     kNet | OPT_JSON | OPT_PAGE_SIZE | OPT_CONTAINER, "search a media server",
     "Searches the media server with CRITERIA in the form of ContentDirectory's Search, as\n"
     "  'dc:title contains \"Jerry\"'   'upnp:artist = \"Simon & Garfunkel\"'\n"
     "  'upnp:class derivedfrom \"object.item.audioItem\" and upnp:album contains \"Live\"'\n"
     "and prints what it finds as browse does (--json too). A CRITERIA of one word without\n"
     "quotes or operators stands for 'dc:title contains \"WORD\"'; \"*\" matches everything.\n"
     "The properties a server searches are printed when it refuses the criteria.\n"
     "  --container ID           search only under this container (default \"0\", all)\n"
     "  --page-size N            objects asked for per request (1..200; default 200)\n"},
    {Command::Pause, "pause", "RENDERER", 1, 1, kNet | OPT_JSON, "pause playback",
     "Pauses playback. When a 'renderctl play' queue runs on the renderer, it is told. --json\n"
     "prints {\"renderer\": UDN, \"name\": ..., \"action\": \"pause\", \"outcome\": \"done\"}.\n"},
    {Command::Stop, "stop", "RENDERER", 1, 1, kNet | OPT_JSON, "stop playback",
     "Stops playback. When a 'renderctl play' queue runs on the renderer, the queue stops.\n"
     "--json prints one object, as pause does.\n"},
    {Command::Resume, "resume", "RENDERER", 1, 1, kNet | OPT_JSON, "resume playback",
     "Resumes (or starts) playback of the current media. When a 'renderctl play' queue runs on\n"
     "the renderer, it is told. --json prints one object, as pause does.\n"},
    {Command::Next, "next", "[RENDERER]", 0, 1, OPT_HELP, "play the next track of a queue",
     "Tells a 'renderctl play' queue running in another shell to go to its next track. Without\n"
     "RENDERER the only queue running is meant. Fails (status 1) when no queue runs there.\n"},
    {Command::Previous, "previous", "[RENDERER]", 0, 1, OPT_HELP,
     "play the previous track of a queue",
     "Tells a 'renderctl play' queue running in another shell to go to its previous track.\n"
     "Without RENDERER the only queue running is meant. Fails (status 1) when no queue runs\n"
     "there.\n"},
    {Command::Seek, "seek", "RENDERER POS", 2, 2, kNet | OPT_JSON, "seek to a position",
     "Seeks to POS within the track: seconds (\"90\"), M:SS or H:MM:SS, each with an optional\n"
     "fraction, +S / -S seconds from the current position, or N% of the track's duration (an\n"
     "error when the renderer reports none). A target past the track's known duration is\n"
     "refused. The position is asked for (GetPositionInfo) before the seek and then every\n"
     "half second: the command ends as soon as it is near the target, a refused seek at once;\n"
     "a renderer that accepts the seek but does not move within 6 s (a source without byte\n"
     "ranges, say) is an error. --json prints one object with \"position\" (seconds) and\n"
     "\"position_text\" besides those of pause.\n"},
    {Command::Volume, "volume", "RENDERER [N|+N|-N]", 1, 2, kNet | OPT_JSON,
     "set or print the volume",
     "With N (0..100) sets the volume, with +N or -N changes it by N (within 0..100); without\n"
     "prints it. --json prints {\"volume\": N}.\n"},
    {Command::Mute, "mute", "RENDERER [on|off|toggle]", 1, 2, kNet | OPT_JSON,
     "set or print the mute state",
     "With on, off or toggle sets the mute state; without prints it. --json prints\n"
     "{\"mute\": true|false}.\n"},
    {Command::Status, "status", "RENDERER", 1, 1, kNet | OPT_JSON | OPT_FORMAT,
     "print state, media, volume and mute",
     "Prints the transport state, the current media's title, artist and album, the position\n"
     "and duration while a track is playing or paused (asked for at once), the volume and the\n"
     "mute state. --json prints them as one JSON object; times come as seconds (\"position\",\n"
     "\"duration\") and as H:MM:SS (\"position_text\", \"duration_text\"). --format TEMPLATE\n"
     "prints the template with each {{key}} replaced; keys: renderer, name, udn, state, class,\n"
     "title, artist, album, genre, art, position, duration (H:MM:SS), position_seconds,\n"
     "duration_seconds, volume, mute. An absent value is empty; an unknown key is a usage error.\n"
     "When a 'renderctl play' queue runs on the renderer (and without --json or --format),\n"
     "prints the queue's track, state, position and volume instead.\n"
     "  --format TEMPLATE        print this template, as '{{artist}} - {{title}}'\n"},
    {Command::Watch, "watch", "[RENDERER]", 0, 1, kNet | OPT_FOR | OPT_JSON | OPT_RAW | OPT_FORMAT,
     "print events as they arrive",
     "Prints what renderers report as it arrives, for one renderer or for all, until interrupted\n"
     "with Ctrl-C (status 130), or for --for SECONDS (status 0): one line per change of state,\n"
     "track, duration, position, volume or mute, and renderers found and lost. --json prints\n"
     "one JSON object per line instead; --raw prints every callback of the library in full\n"
     "(LastChange texts, the accepted-type lists). Says \"waiting for renderers\" when none has\n"
     "answered within --timeout. In --json, the media class is its name and times come as\n"
     "seconds (\"value\") and as H:MM:SS (\"value_text\"). --format TEMPLATE prints the\n"
     "template for each report, with what is known of that renderer: the keys of status, and\n"
     "event (the report's kind) and value (its value).\n"
     "  --format TEMPLATE        print this template for each report\n"},
    {Command::Demo, "demo", "", 0, 0, OPT_HELP | OPT_NETNS_INNER,
     "run the self-contained demonstration",
     "Creates a private network namespace (nothing leaves the machine), starts gmediarender in\n"
     "it with a fake audio sink, writes a short tone file and drives the renderer through the\n"
     "library, printing every callback: found, set URL, play, PLAYING, position ticks, volume,\n"
     "mute, pause, seek, stop, lost. Ends within a minute; status 0 when every step got its\n"
     "callback.\n"},
    {Command::Action, "action", "RENDERER SERVICE ACTION [NAME=VALUE...]", 3,
     3 + RENDERCLI_APP_ACTION_ARGS_MAX, kNet | OPT_JSON, "send any action and print its answer",
     "Sends ACTION of the renderer's SERVICE with the NAME=VALUE in-arguments, in the order\n"
     "given, and prints the out-arguments of its answer, one 'Name: value' line each (--json:\n"
     "one JSON object of them). SERVICE is AVTransport, RenderingControl, ConnectionManager\n"
     "or a full service type (urn:schemas-upnp-org:service:AVTransport:1). For AVTransport\n"
     "and RenderingControl, InstanceID=0 goes first unless given. Values are sent as typed\n"
     "(the library escapes them); the renderer's error is printed with its UPnP code.\n"
     "  renderctl action Kitchen AVTransport GetDeviceCapabilities\n"
     "  renderctl action Kitchen RenderingControl SetVolume Channel=Master DesiredVolume=20\n"},
    {Command::Help, "help", "[COMMAND]", 0, 1, OPT_HELP, "show help for a command",
     "Shows help.\n"},
    {Command::Config, "config", "[renderer [NAME]]", 0, 2, OPT_HELP,
     "set or print the default renderer",
     "With renderer NAME sets the default renderer (NAME as RENDERER is given: an index, a UDN\n"
     "or a name; a UDN stays right when names change) in $XDG_CONFIG_HOME/renderctl/config\n"
     "(~/.config/renderctl/config); without NAME, or alone, prints it and where it comes from.\n"
     "RENDERCTL_RENDERER, when set, wins over the file.\n"},
};

// Required takes its value from "--name=value" or from the next argument; None refuses an inline
// value.
enum class Value { None, Required };

// Ties an option's spelling to its bit in the command masks and to the code that stores its value.
// The apply function runs only once the command is known and its mask has the bit; --version is
// handled apart and skips it. When apply returns false, it must have set the error, as the parser
// returns at once with that text.
struct OptionSpec {
    std::string_view name;
    unsigned bit;
    Value value;
    std::string_view value_name;
    std::string_view help;
    bool (*apply)(Invocation &inv, std::string_view value, std::string &error);
};

// The result is true for any text, even an empty one, so that the table's lambdas can store and
// report success in a single return.
bool set_string(std::optional<std::string> &slot, std::string_view value) {
    slot = std::string(value);
    return true;
}

const OptionSpec kOptions[] = {
    {"help", OPT_HELP, Value::None, "", "show help",
     [](Invocation &inv, std::string_view, std::string &) { return inv.help = true; }},
    {"interface", OPT_INTERFACE, Value::Required, "NAME",
     "network interface to use (repeatable or comma-separated; default: RENDERCLI_INTERFACE, else all)",
     [](Invocation &inv, std::string_view v, std::string &error) {
         // Splits at commas and skips empty parts: "eth0,,wlan0" adds eth0 and wlan0. After a
         // trailing comma start equals the size, which substr still allows and which gives an
         // empty name. Names are appended, so a repeated option adds to the earlier ones.
         size_t start = 0;
         while (start <= v.size()) {
             size_t comma = v.find(',', start);
             std::string_view name = v.substr(
                 start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
             if (!name.empty()) inv.interfaces.emplace_back(name);
             if (comma == std::string_view::npos) break;
             start = comma + 1;
         }
         if (inv.interfaces.empty()) error = "--interface needs an interface name";
         return !inv.interfaces.empty();
     }},
    {"timeout", OPT_TIMEOUT, Value::Required, "SECONDS",
     "how long to search for renderers (default 3)",
     [](Invocation &inv, std::string_view v, std::string &error) {
         // parse_seconds already refuses zero, negative and too large values. The limit in the
         // message is plain text and has to follow kMaxDiscoverySeconds by hand.
         auto s = parse_seconds(v, kMaxDiscoverySeconds);
         if (!s)
             error = "--timeout needs a number of seconds above 0 and at most 300";
         else
             inv.discovery_seconds = *s;
         return s.has_value();
     }},
    {"json", OPT_JSON, Value::None, "", "print JSON",
     [](Invocation &inv, std::string_view, std::string &) { return inv.json = true; }},
    {"title", OPT_TITLE, Value::Required, "TEXT", "title",
     [](Invocation &inv, std::string_view v, std::string &) { return set_string(inv.title, v); }},
    {"artist", OPT_ARTIST, Value::Required, "TEXT", "artist",
     [](Invocation &inv, std::string_view v, std::string &) { return set_string(inv.artist, v); }},
    {"album", OPT_ALBUM, Value::Required, "TEXT", "album",
     [](Invocation &inv, std::string_view v, std::string &) { return set_string(inv.album, v); }},
    {"art", OPT_ART, Value::Required, "URL-or-FILE", "album art",
     [](Invocation &inv, std::string_view v, std::string &) { return set_string(inv.art, v); }},
    {"genre", OPT_GENRE, Value::Required, "TEXT", "genre",
     [](Invocation &inv, std::string_view v, std::string &) { return set_string(inv.genre, v); }},
    {"class", OPT_CLASS, Value::Required, "audio|image|video", "media class",
     [](Invocation &inv, std::string_view v, std::string &error) {
         // The optional is tested and not its value, since audio is class 0.
         auto c = parse_media_class(v);
         if (!c)
             error = "--class must be audio, image or video";
         else
             inv.media_class = *c;
         return c.has_value();
     }},
    {"protocol-info", OPT_PROTOCOL_INFO, Value::Required, "TEXT", "protocol info",
     [](Invocation &inv, std::string_view v, std::string &error) {
         // protocol:network:contentFormat:additionalInfo
         size_t colons = 0;
         // Each comparison adds 0 or 1. Four fields need three colons, as in
         // "http-get:*:audio/mpeg:*". More are accepted, since the last field may hold colons
         // itself, and the fields' contents are not checked.
         for (char c : v) colons += c == ':';
         if (colons < 3) error = "--protocol-info needs four fields, as in http-get:*:audio/mpeg:*";
         return colons >= 3 && set_string(inv.protocol_info, v);
     }},
    {"follow", OPT_FOLLOW, Value::None, "", "follow playback",
     [](Invocation &inv, std::string_view, std::string &) { return inv.follow = true; }},
    {"raw", OPT_RAW, Value::None, "", "print the callbacks in full",
     [](Invocation &inv, std::string_view, std::string &) { return inv.raw = true; }},
    {"version", OPT_VERSION, Value::None, "", "print the version",
     [](Invocation &inv, std::string_view, std::string &) { return inv.version = true; }},
    {"for", OPT_FOR, Value::Required, "SECONDS", "watch for this long",
     [](Invocation &inv, std::string_view v, std::string &error) {
         // The same parser as for --timeout, with its own upper limit. A refused value leaves
         // watch_seconds untouched.
         auto s = parse_seconds(v, kMaxWatchSeconds);
         if (!s)
             error = "--for needs a number of seconds above 0";
         else
             inv.watch_seconds = *s;
         return s.has_value();
     }},
    {"shuffle", OPT_SHUFFLE, Value::None, "", "random order",
     [](Invocation &inv, std::string_view, std::string &) { return inv.shuffle = true; }},
    {"repeat", OPT_REPEAT, Value::None, "", "repeat the queue",
     [](Invocation &inv, std::string_view, std::string &) { return inv.repeat = true; }},
    {"verbose", OPT_VERBOSE, Value::None, "", "print each exchange with the renderer on stderr",
     [](Invocation &inv, std::string_view, std::string &) { return inv.verbose = true; }},
    {"netns-inner", OPT_NETNS_INNER, Value::None, "", "",
     [](Invocation &inv, std::string_view, std::string &) { return inv.netns_inner = true; }},
    {"format", OPT_FORMAT, Value::Required, "TEMPLATE", "print a template",
     [](Invocation &inv, std::string_view v, std::string &) { return set_string(inv.format, v); }},
    {"server", OPT_SERVER, Value::Required, "SERVER", "a media server",
     [](Invocation &inv, std::string_view v, std::string &error) {
         if (v.empty()) error = "--server needs a server (an index, a UDN or a name)";
         return !v.empty() && set_string(inv.server, v);
     }},
    {"page-size", OPT_PAGE_SIZE, Value::Required, "N", "objects per request",
     [](Invocation &inv, std::string_view v, std::string &error) {
         unsigned long n = 0;
         bool ok = !v.empty() && v.size() <= 3;
         for (char c : v) ok = ok && c >= '0' && c <= '9';
         if (ok) n = std::stoul(std::string(v));
         if (!ok || n < 1 || n > kMaxPageSize) {
             error = "--page-size needs a whole number from 1 to 200";
             return false;
         }
         inv.page_size = n;
         return true;
     }},
    {"metadata", OPT_METADATA, Value::None, "", "the object itself",
     [](Invocation &inv, std::string_view, std::string &) { return inv.metadata = true; }},
    {"container", OPT_CONTAINER, Value::Required, "ID", "where to search",
     [](Invocation &inv, std::string_view v, std::string &error) {
         if (v.empty()) error = "--container needs an object id";
         inv.container = std::string(v);
         return !v.empty();
     }},
    {"long", OPT_LONG, Value::None, "", "every accepted type",
     [](Invocation &inv, std::string_view, std::string &) { return inv.long_listing = true; }},
};

// One-letter forms of the commonest options.
struct ShortOption {
    std::string_view letter, name;
};
constexpr ShortOption kShortOptions[] = {
    {"-h", "--help"},
    {"-j", "--json"},
    {"-t", "--timeout"},
    {"-v", "--verbose"},
};

// The match is exact and case-sensitive. The pointer leads into the static table, so a RawOption
// can keep it for the whole parse.
const OptionSpec *find_option(std::string_view name) {
    for (const auto &o : kOptions)
        if (o.name == name) return &o;
    return nullptr;
}

// An option read but not yet applied. Options may stand before the command, so whether they are
// allowed can only be judged after all arguments have been read.
struct RawOption {
    const OptionSpec *spec;
    std::string value;
};

// Compares the first eight characters only, so "RENDERER POS" counts and "[RENDERER]" does not.
bool takes_renderer(const CommandSpec &c) { return c.arguments.substr(0, 8) == "RENDERER"; }

// A lone argument of volume or mute that is a value, not a renderer.
bool is_value_argument(Command c, const std::string &arg) {
    // What matters is whether a parser found a value, not which one: "0" is a volume and gives
    // true. "50" and "+5" are values too, while "Kitchen" is a renderer.
    if (c == Command::Volume) return parse_volume(arg) || parse_step(arg);
    if (c == Command::Mute) return parse_on_off(arg) || arg == "toggle";
    return false;
}

// An existing file or folder, or a URL: something to play.
bool is_media_argument(const std::string &arg) {
    if (arg.find("://") != std::string::npos) return true;
    return g_file_test(arg.c_str(), G_FILE_TEST_EXISTS);
}

// Puts the default renderer in front of arguments that lack one.
bool add_default_renderer(Invocation &inv, const std::string &default_renderer,
                          std::string &error) {
    const CommandSpec &c = *inv.command;
    if (!takes_renderer(c)) return true;
    const auto n = inv.args.size();
    // A first argument of play that is a file or a URL is never a renderer.
    const bool lacks = n + 1 == c.min_args ||
                       (n == 1 && c.max_args == 2 && is_value_argument(c.id, inv.args[0])) ||
                       (c.id == Command::Play && n >= 2 && !default_renderer.empty() &&
                        is_media_argument(inv.args[0]));
    if (!lacks) return true;
    if (default_renderer.empty()) {
        if (n + 1 != c.min_args) return true;
        // Nothing names the renderer: the only one on the network is meant,
        // and the search tells whether there is just one.
        inv.args.insert(inv.args.begin(), std::string());
        inv.renderer_unnamed = true;
        (void)error;
        return true;
    }
    inv.args.insert(inv.args.begin(), default_renderer);
    inv.renderer_from_default = true;
    return true;
}

bool check_arguments(Invocation &inv, std::string &error) {
    const CommandSpec &c = *inv.command;
    const auto n = inv.args.size();
    if (n < c.min_args || n > c.max_args) {
        error = std::string("'") + std::string(c.name) + "' takes " +
                (c.arguments.empty() ? std::string("no arguments") : std::string(c.arguments));
        return false;
    }
    if (c.min_args > 0 && c.id != Command::Help && inv.args[0].empty() && !inv.renderer_unnamed) {
        error = "the renderer may not be empty";
        return false;
    }
    switch (c.id) {
    case Command::Seek: {
        const std::string &pos = inv.args[1];
        if (pos.size() > 1 && pos.back() == '%') {
            auto percent = parse_percent(std::string_view(pos).substr(0, pos.size() - 1));
            if (!percent) {
                error = "'" + pos + "' is not a share of the track (0% to 100%)";
                return false;
            }
            inv.seek_percent = *percent;
            return true;
        }
        const bool relative = pos[0] == '+' || pos[0] == '-';
        auto t = seek_target_from_user(relative ? std::string_view(pos).substr(1)
                                                : std::string_view(pos));
        auto ms = t ? parse_upnp_time_ms(*t) : std::nullopt;
        if (!t || !ms) {
            error =
                "'" + pos + "' is not a position (seconds, M:SS or H:MM:SS, or +S / -S from here)";
            return false;
        }
        if (relative)
            inv.seek_offset_ms = pos[0] == '-' ? -*ms : *ms;
        else
            inv.seek_target = *t;
        return true;
    }
    case Command::Volume:
        if (n == 2) {
            auto v = parse_volume(inv.args[1]);
            auto step = parse_step(inv.args[1]);
            if (!v && !step) {
                error = "the volume must be a whole number from 0 to 100, or +N / -N to change it";
                return false;
            }
            if (v)
                inv.volume = *v;
            else
                inv.volume_step = *step;
        }
        return true;
    case Command::Mute:
        if (n == 2) {
            auto m = parse_on_off(inv.args[1]);
            if (!m && inv.args[1] != "toggle") {
                error = "mute takes on, off or toggle";
                return false;
            }
            inv.mute = m ? *m : kMuteToggle;
        }
        return true;
    case Command::Watch:
        if (inv.raw && inv.json) {
            error = "--raw and --json exclude each other";
            return false;
        }
        if (inv.format && (inv.raw || inv.json)) {
            error = "--format excludes --raw and --json";
            return false;
        }
        if (inv.format) error = check_template(*inv.format, watch_template_keys());
        return error.empty();
    case Command::Status:
        if (inv.format && inv.json) {
            error = "--format and --json exclude each other";
            return false;
        }
        if (inv.format) error = check_template(*inv.format, status_template_keys());
        return error.empty();
    case Command::Config:
        if (n >= 1 && inv.args[0] != "renderer") {
            error = "config knows only 'renderer' ('renderctl config renderer NAME')";
            return false;
        }
        if (n == 2) {
            const std::string &name = inv.args[1];
            if (name.empty() || name.size() > 256 ||
                std::any_of(name.begin(), name.end(),
                            [](char ch) { return static_cast<unsigned char>(ch) < 0x20; })) {
                error = "the renderer must be a non-empty name of one line";
                return false;
            }
        }
        return true;
    case Command::Action:
        for (size_t i = 3; i < n; ++i) {
            const std::string &arg = inv.args[i];
            const size_t eq = arg.find('=');
            if (eq == std::string::npos || eq == 0) {
                error = "'" + arg + "' is not NAME=VALUE";
                return false;
            }
            inv.action_args.emplace_back(arg.substr(0, eq), arg.substr(eq + 1));
        }
        if (inv.args[1].empty() || inv.args[2].empty()) {
            error = "the service and the action may not be empty";
            return false;
        }
        return true;
    case Command::Play:
        if (inv.server) {
            if (n != 2) {
                error = "play --server takes RENDERER OBJECT-ID";
                return false;
            }
            if (inv.args[1].empty()) {
                error = "the object id may not be empty";
                return false;
            }
            if (inv.title || inv.artist || inv.album || inv.genre || inv.art || inv.protocol_info ||
                inv.media_class >= 0) {
                error = "--server plays the object with the server's metadata; it takes none of "
                        "--title, --artist, --album, --genre, --art, --class, --protocol-info";
                return false;
            }
        }
        return true;
    case Command::Browse:
    case Command::Search:
        if (inv.args[0].empty() || (n == 2 && inv.args[1].empty())) {
            error = c.id == Command::Browse ? "the server and the object id may not be empty"
                                            : "the server and the criteria may not be empty";
            return false;
        }
        if (inv.metadata && inv.page_size > 0) {
            error = "--metadata reads one object; --page-size is for a folder's children";
            return false;
        }
        return true;
    case Command::Help:
        if (n == 1 && !find_command(inv.args[0])) {
            error = "no command '" + inv.args[0] + "'";
            return false;
        }
        return true;
    default: return true;
    }
}

// The sizes are compared first, since strncasecmp alone would look no further than the given
// length. A string_view has no terminating null to stop at either. The GLib function folds ASCII
// letters only, whatever the locale.
bool ieq(std::string_view a, std::string_view b) {
    return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

const std::vector<CommandSpec> &command_specs() { return kCommands; }

// Exact and case-sensitive, with nullptr for an unknown name. Callers use that result as a test as
// well as a lookup.
const CommandSpec *find_command(std::string_view name) {
    for (const auto &c : kCommands)
        if (c.name == name) return &c;
    return nullptr;
}

std::optional<double> parse_seconds(std::string_view text, double max) {
    // strtod needs a terminated string, which a string_view does not promise, hence the copy.
    std::string s(text);
    if (s.empty() || s.size() > 32) return std::nullopt;
    char *end = nullptr;
    // The GLib variant reads a point as the decimal sign in every locale, so "2.5" works where the
    // locale would expect a comma.
    double v = g_ascii_strtod(s.c_str(), &end);
    // The whole text must be used up, so "5s" fails at the "s". Writing !(v > 0) instead of v <= 0
    // also refuses NaN, which strtod accepts as "nan" and for which every comparison is false.
    if (end == s.c_str() || *end != '\0' || !(v > 0) || v > max) return std::nullopt;
    return v;
}

// The answer 0 for off is a value and nullopt means not understood, so callers must test the
// optional itself.
std::optional<int> parse_on_off(std::string_view text) {
    static constexpr std::string_view on[] = {"on", "1", "yes", "true"};
    static constexpr std::string_view off[] = {"off", "0", "no", "false"};
    for (auto w : on)
        if (ieq(text, w)) return 1;
    for (auto w : off)
        if (ieq(text, w)) return 0;
    return std::nullopt;
}

std::optional<int> parse_volume(std::string_view text) {
    // Three digits at most keep v below 1000, so the sum cannot overflow. "007" is 7, while "101"
    // passes this test and is refused by the range check.
    if (text.empty() || text.size() > 3) return std::nullopt;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    if (v > 100) return std::nullopt;
    return v;
}

std::optional<double> parse_percent(std::string_view text) {
    if (text.empty() || text.size() > 12 || text[0] == '+' || text[0] == '-') return std::nullopt;
    std::string s(text);
    char *end = nullptr;
    const double v = g_ascii_strtod(s.c_str(), &end);
    if (end == s.c_str() || *end != '\0' || !(v >= 0) || v > 100) return std::nullopt;
    return v;
}

std::optional<int> parse_step(std::string_view text) {
    // A sign and at least one digit are needed, so "+" alone fails. The rest goes through
    // parse_volume, which limits a step to 100 either way and refuses a second sign, as in "+-5".
    if (text.size() < 2 || (text[0] != '+' && text[0] != '-')) return std::nullopt;
    auto v = parse_volume(text.substr(1));
    if (!v) return std::nullopt;
    return text[0] == '-' ? -*v : *v;
}

// Suggests a name for a mistyped word, or an empty string when nothing is close enough. Names
// within the edit limit win; failing that, a word that begins exactly one longer name stands for
// it.
std::string closest_name(std::string_view word, const std::vector<std::string_view> &names) {
    // Edit distance with swaps of neighbours as one edit (the commonest
    // typing slip), case-insensitive, on short words only.
    auto distance = [](std::string_view a, std::string_view b) {
        // d[i][j] is the number of edits that turn the first i characters of a into the first j of
        // b. The extra row and column stand for the empty beginning.
        std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
        auto same = [&](size_t i, size_t j) {
            return g_ascii_tolower(a[i]) == g_ascii_tolower(b[j]);
        };
        // Reaching an empty text takes i deletions, and starting from one takes j insertions.
        for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
        for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
        for (size_t i = 1; i <= a.size(); ++i)
            for (size_t j = 1; j <= b.size(); ++j) {
                // The cheapest of a deletion, an insertion and a replacement, the last being free
                // when the characters match.
                d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                    d[i - 1][j - 1] + (same(i - 1, j - 1) ? 0 : 1)});
                // Two neighbours in swapped order cost one edit, so "paly" is 1 away from "play"
                // and not 2. The tests on i and j keep the indexes i - 2 and j - 2 in range.
                if (i > 1 && j > 1 && same(i - 1, j - 2) && same(i - 2, j - 1))
                    d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        return d[a.size()][b.size()];
    };
    // The table grows with the product of both lengths, so very long words are not compared at
    // all.
    if (word.empty() || word.size() > 64) return {};
    std::string best;
    // Two edits make most short words into each other.
    size_t best_distance = word.size() <= 4 ? 2 : 3, prefixed = 0;
    std::string prefix_match;
    for (auto name : names) {
        if (name.empty()) continue;
        // Only longer names count as completions. "vol" is three edits from "volume", too far for
        // the limit, but is found this way.
        if (name.size() > word.size() &&
            g_ascii_strncasecmp(name.data(), word.data(), word.size()) == 0) {
            ++prefixed;
            prefix_match = std::string(name);
        }
        const size_t d = distance(word, name);
        // The strict comparison keeps the first of several equally close names, so the order of
        // the list settles ties.
        if (d < best_distance) {
            best_distance = d;
            best = std::string(name);
        }
    }
    if (!best.empty()) return best;
    // An ambiguous beginning gives no suggestion: "st" fits both stop and status.
    return prefixed == 1 ? prefix_match : std::string();
}

std::optional<int> parse_media_class(std::string_view text) {
    static constexpr std::string_view names[] = {"audio", "image", "video"};
    // The position in the array is the class number that is returned, audio 0, image 1 and video
    // 2, so the names must not be reordered.
    for (int i = 0; i < 3; ++i)
        if (ieq(text, names[i])) return i;
    return std::nullopt;
}

ParseResult parse_command_line(int argc, const char *const *argv,
                               const std::string &default_renderer) {
    ParseResult r;
    Invocation &inv = r.invocation;
    std::vector<RawOption> options;
    std::vector<std::string> words;
    bool options_done = false;

    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        // "-5" is a relative seek or a volume step, not an option.
        if (options_done || a.size() < 2 || a[0] != '-' || g_ascii_isdigit(a[1])) {
            words.emplace_back(a);
            continue;
        }
        if (a == "--") {
            options_done = true;
            continue;
        }
        for (const auto &o : kShortOptions)
            if (a == o.letter) a = o.name;
        if (a.substr(0, 2) != "--") {
            r.error = "unknown option '" + std::string(a) + "'";
            return r;
        }
        std::string_view name = a.substr(2);
        std::optional<std::string> inline_value;
        size_t eq = name.find('=');
        if (eq != std::string_view::npos) {
            inline_value = std::string(name.substr(eq + 1));
            name = name.substr(0, eq);
        }
        const OptionSpec *spec = find_option(name);
        if (!spec) {
            std::vector<std::string_view> known;  // the hidden option is never suggested
            for (const auto &o : kOptions)
                if (o.bit != OPT_NETNS_INNER) known.push_back(o.name);
            const std::string guess = closest_name(name, known);
            r.error = "unknown option '--" + std::string(name) + "'" +
                      (guess.empty() ? "" : "; did you mean --" + guess + "?");
            // The command, when one is given, for the pointer to its help.
            for (int j = 1; j < argc && !inv.command; ++j) inv.command = find_command(argv[j]);
            return r;
        }
        RawOption raw{spec, {}};
        if (spec->value == Value::Required) {
            if (inline_value) {
                raw.value = *inline_value;
            } else if (i + 1 < argc) {
                raw.value = argv[++i];
            } else {
                r.error = "--" + std::string(name) + " needs a value (" +
                          std::string(spec->value_name) + ")";
                return r;
            }
        } else if (inline_value) {
            r.error = "--" + std::string(name) + " takes no value";
            return r;
        }
        options.push_back(std::move(raw));
    }

    if (words.empty()) {
        bool help = false, version = false;
        for (const auto &o : options) {
            help |= o.spec->bit == OPT_HELP;
            version |= o.spec->bit == OPT_VERSION;
        }
        if (!help && !version) {
            r.error = "no command given";
            return r;
        }
        inv.command = find_command("help");
        inv.help = help;
        inv.version = version && !help;
        r.ok = true;
        return r;
    }

    inv.command = find_command(words[0]);
    if (!inv.command) {
        std::vector<std::string_view> known;
        for (const auto &c : kCommands) known.push_back(c.name);
        const std::string guess = closest_name(words[0], known);
        r.error = "unknown command '" + words[0] + "'" +
                  (guess.empty() ? "" : "; did you mean '" + guess + "'?");
        return r;
    }
    inv.args.assign(words.begin() + 1, words.end());

    for (const auto &o : options) {
        if (o.spec->bit == OPT_VERSION) {
            inv.version = true;
            continue;
        }
        if (!(inv.command->options & o.spec->bit)) {
            // The hidden option is reported as unknown, as it is not for people.
            if (o.spec->bit == OPT_NETNS_INNER)
                r.error = "unknown option '--netns-inner'";
            else
                r.error = "'" + std::string(inv.command->name) + "' takes no option --" +
                          std::string(o.spec->name);
            return r;
        }
        if (!o.spec->apply(inv, o.value, r.error)) return r;
    }
    // Help and the version need no valid arguments.
    if (inv.help || inv.version) {
        r.ok = true;
        return r;
    }
    r.ok = add_default_renderer(inv, default_renderer, r.error) && check_arguments(inv, r.error);
    return r;
}

std::string general_usage() {
    std::string s =
        "Usage: renderctl COMMAND [OPTIONS] [ARGUMENTS]\n"
        "Finds UPnP media renderers on the local network, casts URLs, local files and the\n"
        "items of media servers to them, and controls and watches playback.\n\nCommands:\n";
    for (const auto &c : kCommands) {
        std::string left = "  " + std::string(c.name);
        if (!c.arguments.empty()) left += " " + std::string(c.arguments);
        if (left.size() < 34)
            left.resize(34, ' ');
        else
            left += "  ";
        s += left + std::string(c.summary) + "\n";
    }
    s += "\nRENDERER is an index from 'renderctl list', a UDN, or a case-insensitive part of the\n"
         "friendly name; SERVER likewise, from 'renderctl servers'. Options common to the\n"
         "commands that use the network:\n"
         "  --interface NAME      network interface (also RENDERCLI_INTERFACE; default all)\n"
         "  -t, --timeout SECONDS how long to search for renderers (default 3)\n"
         "  -j, --json            print JSON (errors too: one {\"error\", \"code\"} object on\n"
         "                        stderr, \"code\" the exit status)\n"
         "  -v, --verbose         print each exchange with a renderer on stderr\n"
         "  --version             print the version\n"
         "A UDN ends the search as soon as that renderer answers; an exact name once it answered\n"
         "and the first answers of the search are in (1.5 s), so that two renderers of one name\n"
         "are always reported as ambiguous; an index or a part of a name needs the whole search,\n"
         "as it can only be judged on every renderer.\n"
         "A command given no RENDERER uses the default: RENDERCTL_RENDERER, else the line\n"
         "'renderer = NAME' in $XDG_CONFIG_HOME/renderctl/config (~/.config/renderctl/config;\n"
         "'renderctl config renderer NAME' writes it); without a default, the only renderer\n"
         "found, after the whole search (its name is said on stderr).\n"
         "Exit status: 0 success, 1 failure, 2 usage error, 130 interrupted (Ctrl-C).\n"
         "'renderctl COMMAND --help' shows help for one command.\n";
    return s;
}

std::string command_usage(const CommandSpec &spec) {
    std::string s = "Usage: renderctl " + std::string(spec.name);
    if (!spec.arguments.empty()) s += " " + std::string(spec.arguments);
    std::string summary(spec.summary);
    if (!summary.empty()) summary[0] = g_ascii_toupper(summary[0]);
    s += " [OPTIONS]\n" + summary + ".\n\n" + std::string(spec.description);
    if (spec.options & OPT_INTERFACE) {
        s +=
            "  --interface NAME         network interface (also RENDERCLI_INTERFACE; default all)\n"
            "  -t, --timeout SECONDS    how long to search for renderers (default 3)\n"
            "  -v, --verbose            print each exchange with the renderer on stderr\n";
    }
    if (spec.options & OPT_JSON)
        s += spec.id == Command::Watch ? "  -j, --json               one JSON object per line\n"
                                       : "  -j, --json               print one JSON document\n";
    if (spec.options & OPT_RAW) s += "  --raw                    print every callback in full\n";
    if ((spec.options & OPT_FOR) && spec.id == Command::Watch)
        s += "  --for SECONDS            stop watching after this long\n";
    if (spec.options & OPT_INTERFACE) {
        if (takes_renderer(spec))
            s += "RENDERER may be left out when a default is set (RENDERCTL_RENDERER, or\n"
                 "'renderctl config renderer NAME'), or when just one renderer answers.\n";
        s += "Exit status: 0 success, 1 failure, 2 usage error, 130 interrupted (Ctrl-C).\n";
    }
    return s;
}

}  // namespace renderctl
