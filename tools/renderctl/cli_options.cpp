/*
 * The command and option tables of renderctl and the parser of its command
 * line. Options may stand before or after the command; "--" ends them, so
 * that a file whose name starts with "-" can still be played. Every value
 * is checked here, so that a malformed command line is a usage error
 * (status 2) before anything touches the network.
 */
#include "cli_options.h"

#include <glib.h>

#include "queue_list.h"
#include "time_text.h"

namespace renderctl {
namespace {

constexpr unsigned kNet = OPT_HELP | OPT_INTERFACE | OPT_TIMEOUT;
constexpr unsigned kPlayOpts = OPT_TITLE | OPT_ARTIST | OPT_ALBUM | OPT_ART | OPT_GENRE | OPT_CLASS |
                               OPT_PROTOCOL_INFO | OPT_FOLLOW;

const std::vector<CommandSpec> kCommands = {
    {Command::List, "list", "", 0, 0, kNet | OPT_JSON, "find renderers and print them",
     "Searches the network for media renderers for --timeout seconds (default 3) and prints\n"
     "one row per renderer: its index, friendly name, UDN and description location, and the\n"
     "audio, image and video types it accepts once it has told them. The index is stable for\n"
     "an unchanged set of renderers (rows are sorted by name, then UDN) and can name the\n"
     "renderer in the other commands. --json prints one JSON document instead.\n"},
    {Command::Play, "play", "RENDERER URL-or-FILE...", 2, static_cast<unsigned>(kMaxQueueEntries) + 1, kNet | kPlayOpts | OPT_SHUFFLE | OPT_REPEAT,
     "play a URL or a local file, or a list of them",
     "Sets the renderer's media URI, with DIDL-Lite metadata from the options, and starts\n"
     "playback. A local file (or a file:// URL) is served over HTTP on the address the renderer\n"
     "reached us on; only the files named on the command line are served. Its MIME type comes\n"
     "from its content, then its extension; a warning is printed when the renderer does not list\n"
     "that type. While a local file is served, play stays until the track stops (Ctrl-C stops\n"
     "the renderer and ends). --follow shows the position until the track stops.\n"
     "  --title TEXT --artist TEXT --album TEXT --genre TEXT   metadata\n"
     "  --art URL-or-FILE        album art (a local file is served too)\n"
     "  --class audio|image|video    media class (default: from the MIME type)\n"
     "  --protocol-info TEXT     protocol info of the resource (default: from the MIME type)\n"
     "  --follow                 show a progress bar until the track stops\n"
     "Several files or URLs, a folder or an .m3u/.m3u8 playlist play as a queue, in order:\n"
     "the next track is handed over before the current one ends where the renderer offers\n"
     "SetNextAVTransportURI (gapless), else started once the current one stops. A track the\n"
     "renderer refuses is skipped. On a terminal: space pause/resume, n/p next/previous,\n"
     "left/right seek 10 s, +/- volume, q quit; on a pipe one line per event.\n"
     "  --shuffle                play the queue in random order\n"
     "  --repeat                 start the queue again after its last track\n"},
    {Command::Pause, "pause", "RENDERER", 1, 1, kNet, "pause playback", "Pauses playback.\n"},
    {Command::Stop, "stop", "RENDERER", 1, 1, kNet, "stop playback", "Stops playback.\n"},
    {Command::Resume, "resume", "RENDERER", 1, 1, kNet, "resume playback",
     "Resumes (or starts) playback of the current media.\n"},
    {Command::Seek, "seek", "RENDERER POS", 2, 2, kNet, "seek to a position",
     "Seeks to POS within the track: seconds (\"90\"), M:SS or H:MM:SS, each with an optional\n"
     "fraction.\n"},
    {Command::Volume, "volume", "RENDERER [N]", 1, 2, kNet, "set or print the volume",
     "With N (0..100) sets the volume; without prints it.\n"},
    {Command::Mute, "mute", "RENDERER [on|off]", 1, 2, kNet, "set or print the mute state",
     "With on or off sets the mute state; without prints it.\n"},
    {Command::Status, "status", "RENDERER", 1, 1, kNet, "print state, media, volume and mute",
     "Prints the transport state, the current media's title, artist and album, the position\n"
     "while playing, the volume and the mute state.\n"},
    {Command::Watch, "watch", "[RENDERER]", 0, 1, kNet | OPT_FOR, "print every callback as it arrives",
     "Prints every callback of the library as it arrives (found, lost, state, duration,\n"
     "position, metadata, volume, mute, sink types, other events), for one renderer or for all,\n"
     "until interrupted with Ctrl-C, or for --for SECONDS.\n"},
    {Command::Demo, "demo", "", 0, 0, OPT_HELP | OPT_NETNS_INNER, "run the self-contained demonstration",
     "Creates a private network namespace (nothing leaves the machine), starts gmediarender in\n"
     "it with a fake audio sink, writes a short tone file and drives the renderer through the\n"
     "library, printing every callback: found, set URL, play, PLAYING, position ticks, volume,\n"
     "mute, pause, seek, stop, lost. Ends within a minute; status 0 when every step got its\n"
     "callback.\n"},
    {Command::Help, "help", "[COMMAND]", 0, 1, OPT_HELP, "show help for a command", "Shows help.\n"},
};

enum class Value { None, Required };

struct OptionSpec {
    std::string_view name;
    unsigned bit;
    Value value;
    std::string_view value_name;
    std::string_view help;
    bool (*apply)(Invocation &inv, std::string_view value, std::string &error);
};

bool set_string(std::optional<std::string> &slot, std::string_view value)
{
    slot = std::string(value);
    return true;
}

const OptionSpec kOptions[] = {
    {"help", OPT_HELP, Value::None, "", "show help",
     [](Invocation &inv, std::string_view, std::string &) { return inv.help = true; }},
    {"interface", OPT_INTERFACE, Value::Required, "NAME",
     "network interface to use (repeatable or comma-separated; default: RENDERCLI_INTERFACE, else all)",
     [](Invocation &inv, std::string_view v, std::string &error) {
         size_t start = 0;
         while (start <= v.size()) {
             size_t comma = v.find(',', start);
             std::string_view name = v.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
             if (!name.empty()) inv.interfaces.emplace_back(name);
             if (comma == std::string_view::npos) break;
             start = comma + 1;
         }
         if (inv.interfaces.empty()) error = "--interface needs an interface name";
         return !inv.interfaces.empty();
     }},
    {"timeout", OPT_TIMEOUT, Value::Required, "SECONDS", "how long to search for renderers (default 3)",
     [](Invocation &inv, std::string_view v, std::string &error) {
         auto s = parse_seconds(v, kMaxDiscoverySeconds);
         if (!s) error = "--timeout needs a number of seconds above 0 and at most 300";
         else inv.discovery_seconds = *s;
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
         auto c = parse_media_class(v);
         if (!c) error = "--class must be audio, image or video";
         else inv.media_class = *c;
         return c.has_value();
     }},
    {"protocol-info", OPT_PROTOCOL_INFO, Value::Required, "TEXT", "protocol info",
     [](Invocation &inv, std::string_view v, std::string &error) {
         // protocol:network:contentFormat:additionalInfo
         size_t colons = 0;
         for (char c : v) colons += c == ':';
         if (colons < 3) error = "--protocol-info needs four fields, as in http-get:*:audio/mpeg:*";
         return colons >= 3 && set_string(inv.protocol_info, v);
     }},
    {"follow", OPT_FOLLOW, Value::None, "", "follow playback",
     [](Invocation &inv, std::string_view, std::string &) { return inv.follow = true; }},
    {"for", OPT_FOR, Value::Required, "SECONDS", "watch for this long",
     [](Invocation &inv, std::string_view v, std::string &error) {
         auto s = parse_seconds(v, kMaxWatchSeconds);
         if (!s) error = "--for needs a number of seconds above 0";
         else inv.watch_seconds = *s;
         return s.has_value();
     }},
    {"shuffle", OPT_SHUFFLE, Value::None, "", "random order",
     [](Invocation &inv, std::string_view, std::string &) { return inv.shuffle = true; }},
    {"repeat", OPT_REPEAT, Value::None, "", "repeat the queue",
     [](Invocation &inv, std::string_view, std::string &) { return inv.repeat = true; }},
    {"netns-inner", OPT_NETNS_INNER, Value::None, "", "",
     [](Invocation &inv, std::string_view, std::string &) { return inv.netns_inner = true; }},
};

const OptionSpec *find_option(std::string_view name)
{
    for (const auto &o : kOptions)
        if (o.name == name) return &o;
    return nullptr;
}

struct RawOption {
    const OptionSpec *spec;
    std::string value;
};

bool check_arguments(Invocation &inv, std::string &error)
{
    const CommandSpec &c = *inv.command;
    const auto n = inv.args.size();
    if (n < c.min_args || n > c.max_args) {
        error = std::string("'") + std::string(c.name) + "' takes " +
                (c.arguments.empty() ? std::string("no arguments") : std::string(c.arguments));
        return false;
    }
    if (c.min_args > 0 && c.id != Command::Help && inv.args[0].empty()) {
        error = "the renderer may not be empty";
        return false;
    }
    switch (c.id) {
    case Command::Seek: {
        auto t = seek_target_from_user(inv.args[1]);
        if (!t) {
            error = "'" + inv.args[1] + "' is not a position (seconds, M:SS or H:MM:SS)";
            return false;
        }
        inv.seek_target = *t;
        return true;
    }
    case Command::Volume:
        if (n == 2) {
            auto v = parse_volume(inv.args[1]);
            if (!v) {
                error = "the volume must be a whole number from 0 to 100";
                return false;
            }
            inv.volume = *v;
        }
        return true;
    case Command::Mute:
        if (n == 2) {
            auto m = parse_on_off(inv.args[1]);
            if (!m) {
                error = "mute takes on or off";
                return false;
            }
            inv.mute = *m;
        }
        return true;
    case Command::Help:
        if (n == 1 && !find_command(inv.args[0])) {
            error = "no command '" + inv.args[0] + "'";
            return false;
        }
        return true;
    default:
        return true;
    }
}

bool ieq(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

const std::vector<CommandSpec> &command_specs() { return kCommands; }

const CommandSpec *find_command(std::string_view name)
{
    for (const auto &c : kCommands)
        if (c.name == name) return &c;
    return nullptr;
}

std::optional<double> parse_seconds(std::string_view text, double max)
{
    std::string s(text);
    if (s.empty() || s.size() > 32) return std::nullopt;
    char *end = nullptr;
    double v = g_ascii_strtod(s.c_str(), &end);
    if (end == s.c_str() || *end != '\0' || !(v > 0) || v > max) return std::nullopt;
    return v;
}

std::optional<int> parse_on_off(std::string_view text)
{
    static constexpr std::string_view on[] = {"on", "1", "yes", "true"};
    static constexpr std::string_view off[] = {"off", "0", "no", "false"};
    for (auto w : on)
        if (ieq(text, w)) return 1;
    for (auto w : off)
        if (ieq(text, w)) return 0;
    return std::nullopt;
}

std::optional<int> parse_volume(std::string_view text)
{
    if (text.empty() || text.size() > 3) return std::nullopt;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    if (v > 100) return std::nullopt;
    return v;
}

std::optional<int> parse_media_class(std::string_view text)
{
    static constexpr std::string_view names[] = {"audio", "image", "video"};
    for (int i = 0; i < 3; ++i)
        if (ieq(text, names[i])) return i;
    return std::nullopt;
}

ParseResult parse_command_line(int argc, const char *const *argv)
{
    ParseResult r;
    Invocation &inv = r.invocation;
    std::vector<RawOption> options;
    std::vector<std::string> words;
    bool options_done = false;

    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (options_done || a.size() < 2 || a[0] != '-') {
            words.emplace_back(a);
            continue;
        }
        if (a == "--") {
            options_done = true;
            continue;
        }
        if (a == "-h") a = "--help";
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
            r.error = "unknown option '--" + std::string(name) + "'";
            return r;
        }
        RawOption raw{spec, {}};
        if (spec->value == Value::Required) {
            if (inline_value) {
                raw.value = *inline_value;
            } else if (i + 1 < argc) {
                raw.value = argv[++i];
            } else {
                r.error = "--" + std::string(name) + " needs a value (" + std::string(spec->value_name) + ")";
                return r;
            }
        } else if (inline_value) {
            r.error = "--" + std::string(name) + " takes no value";
            return r;
        }
        options.push_back(std::move(raw));
    }

    if (words.empty()) {
        bool help = false;
        for (const auto &o : options) help |= o.spec->bit == OPT_HELP;
        if (!help) {
            r.error = "no command given";
            return r;
        }
        inv.command = find_command("help");
        inv.help = true;
        r.ok = true;
        return r;
    }

    inv.command = find_command(words[0]);
    if (!inv.command) {
        r.error = "unknown command '" + words[0] + "'";
        return r;
    }
    inv.args.assign(words.begin() + 1, words.end());

    for (const auto &o : options) {
        if (!(inv.command->options & o.spec->bit)) {
            // The hidden option is reported as unknown, as it is not for people.
            if (o.spec->bit == OPT_NETNS_INNER) r.error = "unknown option '--netns-inner'";
            else r.error = "'" + std::string(inv.command->name) + "' takes no option --" + std::string(o.spec->name);
            return r;
        }
        if (!o.spec->apply(inv, o.value, r.error)) return r;
    }
    // Help needs no valid arguments.
    if (inv.help) {
        r.ok = true;
        return r;
    }
    r.ok = check_arguments(inv, r.error);
    return r;
}

std::string general_usage()
{
    std::string s =
        "Usage: renderctl COMMAND [OPTIONS] [ARGUMENTS]\n"
        "Finds UPnP media renderers on the local network, casts URLs and local files to them,\n"
        "and controls and watches playback.\n\nCommands:\n";
    for (const auto &c : kCommands) {
        std::string left = "  " + std::string(c.name);
        if (!c.arguments.empty()) left += " " + std::string(c.arguments);
        if (left.size() < 34) left.resize(34, ' ');
        else left += "  ";
        s += left + std::string(c.summary) + "\n";
    }
    s += "\nRENDERER is an index from 'renderctl list', a UDN, or a case-insensitive part of the\n"
         "friendly name. Options common to the commands that use the network:\n"
         "  --interface NAME   network interface (also RENDERCLI_INTERFACE; default all)\n"
         "  --timeout SECONDS  how long to search for renderers (default 3)\n"
         "Exit status: 0 success, 1 failure, 2 usage error.\n"
         "'renderctl COMMAND --help' shows help for one command.\n";
    return s;
}

std::string command_usage(const CommandSpec &spec)
{
    std::string s = "Usage: renderctl " + std::string(spec.name);
    if (!spec.arguments.empty()) s += " " + std::string(spec.arguments);
    std::string summary(spec.summary);
    if (!summary.empty()) summary[0] = g_ascii_toupper(summary[0]);
    s += " [OPTIONS]\n" + summary + ".\n\n" + std::string(spec.description);
    if (spec.options & OPT_INTERFACE) {
        s += "  --interface NAME         network interface (also RENDERCLI_INTERFACE; default all)\n"
             "  --timeout SECONDS        how long to search for renderers (default 3)\n";
    }
    if (spec.options & OPT_JSON) s += "  --json                   print one JSON document\n";
    if (spec.options & OPT_FOR) s += "  --for SECONDS            stop watching after this long\n";
    return s;
}

}  // namespace renderctl
