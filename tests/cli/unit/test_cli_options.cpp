/*
 * renderctl's command line: what parses, what is a usage error, and the
 * values the parser hands on.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "cli_options.h"

using namespace renderctl;

namespace {

// Drives the command-line parser with made-up argument vectors and compares the result's ok flag,
// error text and invocation fields with what each command should yield. Most tests go through this
// helper, which puts the program name in slot 0 as main would receive it. Tests that keep their
// words in a table or need a default renderer build the vector themselves. The vector dies when
// the helper returns, so a result may refer to the words, which are literals, but not to the argv
// array.
ParseResult parse(std::initializer_list<const char *> words) {
    std::vector<const char *> argv = {"renderctl"};
    argv.insert(argv.end(), words.begin(), words.end());
    return parse_command_line(static_cast<int>(argv.size()), argv.data());
}

}  // namespace

TEST(CommandLine, PlayTakesMetadataOptionsBeforeOrAfterTheCommand) {
    auto r = parse({"--interface", "eth1,wlan0", "play", "kitchen", "song.mp3", "--title=A & B",
                    "--artist", "X", "--class", "video", "--follow", "--timeout", "1.5",
                    "--interface=vB"});
    // Stops the test on a failed parse, printing the parser's own message, because the command
    // pointer is dereferenced just below.
    ASSERT_TRUE(r.ok) << r.error;
    const Invocation &inv = r.invocation;
    EXPECT_EQ(inv.command->id, Command::Play);
    EXPECT_EQ(inv.args, (std::vector<std::string>{"kitchen", "song.mp3"}));
    // The option is given twice, in both spellings. The comma splits the first value into two
    // names and the second use adds to them instead of replacing them, so three entries remain in
    // command-line order.
    EXPECT_EQ(inv.interfaces, (std::vector<std::string>{"eth1", "wlan0", "vB"}));
    EXPECT_EQ(inv.title.value_or(""), "A & B");
    EXPECT_EQ(inv.artist.value_or(""), "X");
    // An option that was not given stays unset, which is distinct from one given with an empty
    // value.
    EXPECT_FALSE(inv.album.has_value());
    EXPECT_EQ(inv.media_class, 2);
    EXPECT_TRUE(inv.follow);
    EXPECT_DOUBLE_EQ(inv.discovery_seconds, 1.5);
}

TEST(CommandLine, DoubleDashEndsOptionsSoDashFilesCanBePlayed) {
    auto r = parse({"play", "1", "--", "--follow.wav"});
    ASSERT_TRUE(r.ok) << r.error;
    // Index 0 holds the renderer "1", so the word after the double dash is the second argument.
    EXPECT_EQ(r.invocation.args[1], "--follow.wav");
    EXPECT_FALSE(r.invocation.follow);
}

TEST(CommandLine, ArgumentsAreValidatedIntoTheirForms) {
    auto seek = parse({"seek", "tv", "90"});
    ASSERT_TRUE(seek.ok) << seek.error;
    // A plain number counts seconds: 90 is one minute and 30 seconds, written as "0:01:30".
    EXPECT_EQ(seek.invocation.seek_target, "0:01:30");

    auto vol = parse({"volume", "tv", "30"});
    ASSERT_TRUE(vol.ok);
    EXPECT_EQ(vol.invocation.volume, 30);
    auto vol_read = parse({"volume", "tv"});
    ASSERT_TRUE(vol_read.ok);
    // With no value the command reads the volume. The marker is -1 because 0 is itself a volume
    // that can be set.
    EXPECT_EQ(vol_read.invocation.volume, -1);

    auto mute = parse({"mute", "tv", "OFF"});
    ASSERT_TRUE(mute.ok);
    // The word is matched whatever its case. 0 stands for off and, as with the volume, -1 for a
    // read.
    EXPECT_EQ(mute.invocation.mute, 0);
    auto mute_read = parse({"mute", "tv"});
    ASSERT_TRUE(mute_read.ok);
    EXPECT_EQ(mute_read.invocation.mute, -1);
}

TEST(CommandLine, UsageErrors) {
    struct Case {
        std::vector<const char *> words;
        const char *expect_in_error;
    };
    const Case cases[] = {
        {{}, "no command"},
        {{"frobnicate"}, "unknown command"},
        {{"list", "--bogus"}, "unknown option"},
        {{"list", "-x"}, "unknown option"},
        {{"list", "extra"}, "no arguments"},
        {{"list", "--follow"}, "takes no option --follow"},
        {{"list", "--timeout"}, "needs a value"},
        {{"list", "--timeout", "0"}, "--timeout"},
        {{"list", "--timeout", "-1"}, "--timeout"},
        {{"list", "--timeout", "3s"}, "--timeout"},
        {{"list", "--timeout", "301"}, "--timeout"},
        {{"list", "--json=yes"}, "takes no value"},
        {{"play", "", "x.wav"}, "may not be empty"},
        {{"play", "tv", "x.wav", "--class", "music"}, "--class"},
        {{"play", "tv", "x.wav", "--protocol-info", "audio/mpeg"}, "four fields"},
        {{"seek", "tv", "101%"}, "0% to 100%"},
        {{"seek", "tv", "-5%"}, "0% to 100%"},
        {{"seek", "tv", "x%"}, "0% to 100%"},
        {{"status", "tv", "--format", "{{titel}}"}, "did you mean {{title}}?"},
        {{"status", "tv", "--format", "{{title"}, "not closed"},
        {{"status", "tv", "--format", "{{x}}", "--json"}, "exclude each other"},
        {{"watch", "--format", "{{event}}", "--raw"}, "excludes --raw"},
        {{"watch", "--format", "{{volumes}}"}, "no key 'volumes'"},
        {{"list", "--format", "{{title}}"}, "takes no option --format"},
        {{"config", "colour", "red"}, "only 'renderer'"},
        {{"config", "renderer", "a\nb"}, "one line"},
        {{"list", "-t"}, "needs a value"},
        {{"list", "-v5"}, "unknown option"},
        {{"seek", "tv", "1:75"}, "not a position"},
        {{"seek", "tv", "soon"}, "not a position"},
        {{"volume", "tv", "101"}, "0 to 100"},
        {{"volume", "tv", "+101"}, "0 to 100"},
        {{"volume", "tv", "+"}, "0 to 100"},
        {{"seek", "tv", "+soon"}, "not a position"},
        {{"mute", "tv", "toggled"}, "on, off or toggle"},
        {{"watch", "--raw", "--json"}, "exclude each other"},
        {{"volume", "tv", "-x"}, "unknown option"},
        {{"volume", "tv", "loud"}, "0 to 100"},
        {{"mute", "tv", "maybe"}, "on, off or toggle"},
        {{"watch", "a", "b"}, "[RENDERER]"},
        {{"watch", "--for", "0"}, "--for"},
        {{"demo", "--interface", "vB"}, "takes no option --interface"},
        {{"list", "--netns-inner"}, "unknown option '--netns-inner'"},
        {{"help", "nothing"}, "no command 'nothing'"},
    };
    for (const auto &c : cases) {
        std::vector<const char *> argv = {"renderctl"};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        auto r = parse_command_line(static_cast<int>(argv.size()), argv.data());
        std::string line;
        for (const char *w : c.words) line += std::string(" ") + w;
        EXPECT_FALSE(r.ok) << line;
        EXPECT_NE(r.error.find(c.expect_in_error), std::string::npos) << line << " -> " << r.error;
    }
}

TEST(CommandLine, HelpNeedsNoValidArguments) {
    auto bare = parse({"--help"});
    ASSERT_TRUE(bare.ok);
    // Without a command, the flag selects the help command itself. With one, as in "play -h"
    // below, the command is kept, the help flag is set, and the missing arguments are no error.
    EXPECT_EQ(bare.invocation.command->id, Command::Help);

    auto play = parse({"play", "-h"});
    ASSERT_TRUE(play.ok) << play.error;
    EXPECT_EQ(play.invocation.command->id, Command::Play);
    EXPECT_TRUE(play.invocation.help);

    auto topic = parse({"help", "seek"});
    ASSERT_TRUE(topic.ok);
    EXPECT_EQ(topic.invocation.args[0], "seek");
}

TEST(CommandLine, EveryCommandHasHelpNamingItsOptions) {
    // Walks the parser's own command table, so a newly added command is checked without a change
    // here.
    for (const auto &spec : command_specs()) {
        std::string usage = command_usage(spec);
        EXPECT_NE(usage.find("renderctl " + std::string(spec.name)), std::string::npos)
            << spec.name;
        // The two leading spaces tie the match to an entry in the command listing, not to a
        // mention of the name in running text.
        EXPECT_NE(general_usage().find("  " + std::string(spec.name)), std::string::npos)
            << spec.name;
        // The options field is a bit mask. Only one direction is checked: an accepted option must
        // be named in the help, but naming one that is not accepted would go unnoticed.
        if (spec.options & OPT_TIMEOUT) {
            EXPECT_NE(usage.find("--timeout"), std::string::npos) << spec.name;
        }
        if (spec.options & OPT_FOLLOW) {
            EXPECT_NE(usage.find("--follow"), std::string::npos) << spec.name;
        }
        // The demo's re-execution flag is not for people.
        EXPECT_EQ(usage.find("netns-inner"), std::string::npos) << spec.name;
    }
}

TEST(CommandLine, DemoAcceptsItsHiddenFlag) {
    // The same flag given to "list" is an unknown option in the usage error table, so it must stay
    // tied to this one command.
    auto r = parse({"demo", "--netns-inner"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.invocation.netns_inner);
}

TEST(CommandLine, RelativeSeeksStepsAndToggle) {
    auto fwd = parse({"seek", "tv", "+10"});
    ASSERT_TRUE(fwd.ok) << fwd.error;
    // Offsets are in milliseconds, so +10 becomes 10000. An unset offset would read as 0 and fail.
    // The absolute target stays empty, which is how the two kinds of seek are told apart.
    EXPECT_EQ(fwd.invocation.seek_offset_ms.value_or(0), 10000);
    EXPECT_TRUE(fwd.invocation.seek_target.empty());
    // "-5" is an argument, not an option.
    auto back = parse({"seek", "tv", "-1:05.5"});
    ASSERT_TRUE(back.ok) << back.error;
    // One minute plus 5.5 seconds is 65.5 seconds, and the sign applies to the whole: -65500.
    EXPECT_EQ(back.invocation.seek_offset_ms.value_or(0), -65500);

    // A signed word fills the step and leaves the volume at -1, the value a plain read has too, so
    // code that uses the result must look at the step before it treats -1 as a read. An unsigned
    // "0" is an absolute volume with no step.
    struct Step {
        const char *word;
        int volume, step;
    } steps[] = {{"+5", -1, 5}, {"-5", -1, -5}, {"-100", -1, -100}, {"0", 0, 0}};
    for (const auto &s : steps) {
        auto r = parse({"volume", "tv", s.word});
        ASSERT_TRUE(r.ok) << s.word << ": " << r.error;
        EXPECT_EQ(r.invocation.volume, s.volume) << s.word;
        EXPECT_EQ(r.invocation.volume_step, s.step) << s.word;
    }
    auto toggle = parse({"mute", "tv", "toggle"});
    ASSERT_TRUE(toggle.ok);
    EXPECT_EQ(toggle.invocation.mute, kMuteToggle);
}

TEST(CommandLine, DefaultRendererFillsTheMissingRendererOnly) {
    auto run = [](std::initializer_list<const char *> words, const std::string &dflt) {
        std::vector<const char *> argv = {"renderctl"};
        argv.insert(argv.end(), words.begin(), words.end());
        return parse_command_line(static_cast<int>(argv.size()), argv.data(), dflt);
    };
    struct Case {
        std::initializer_list<const char *> words;
        std::vector<std::string> args;
        bool from_default;
    } cases[] = {
        {{"pause"}, {"kitchen"}, true},
        {{"pause", "tv"}, {"tv"}, false},
        {{"play", "a.wav"}, {"kitchen", "a.wav"}, true},
        {{"play", "tv", "a.wav"}, {"tv", "a.wav"}, false},
        {{"seek", "+10"}, {"kitchen", "+10"}, true},
        {{"volume"}, {"kitchen"}, true},
        {{"volume", "30"}, {"kitchen", "30"}, true},  // a value, with a default set
        {{"volume", "-5"}, {"kitchen", "-5"}, true},
        {{"volume", "tv"}, {"tv"}, false},
        {{"mute", "toggle"}, {"kitchen", "toggle"}, true},
        {{"mute", "tv", "on"}, {"tv", "on"}, false},
        {{"watch"}, {}, false},  // watch without a renderer watches all
        // A first argument that is a URL or an existing file is never a
        // renderer; one that is neither still is.
        {{"play", "http://h/a.mp3", "http://h/b.mp3"},
         {"kitchen", "http://h/a.mp3", "http://h/b.mp3"},
         true},
        {{"play", "/", "http://h/b.mp3"}, {"kitchen", "/", "http://h/b.mp3"}, true},
        {{"play", "tv", "http://h/b.mp3"}, {"tv", "http://h/b.mp3"}, false},
    };
    for (const auto &c : cases) {
        auto r = run(c.words, "kitchen");
        ASSERT_TRUE(r.ok) << *c.words.begin() << ": " << r.error;
        EXPECT_EQ(r.invocation.args, c.args) << *c.words.begin();
        EXPECT_EQ(r.invocation.renderer_from_default, c.from_default) << *c.words.begin();
    }
    // Without a default, a single volume argument stays the renderer.
    auto plain = run({"volume", "30"}, "");
    ASSERT_TRUE(plain.ok);
    EXPECT_EQ(plain.invocation.args, (std::vector<std::string>{"30"}));
    // Without a default and without a renderer, the only renderer found is
    // meant: the renderer is left for the search to settle.
    const auto run_words = [](const std::vector<const char *> &words) {
        std::vector<const char *> argv = {"renderctl"};
        argv.insert(argv.end(), words.begin(), words.end());
        return parse_command_line(static_cast<int>(argv.size()), argv.data(), "");
    };
    for (const auto &words :
         {std::vector<const char *>{"pause"}, std::vector<const char *>{"play", "a.wav"},
          std::vector<const char *>{"status", "--json"}}) {
        auto unnamed = run_words(words);
        ASSERT_TRUE(unnamed.ok) << unnamed.error;
        EXPECT_TRUE(unnamed.invocation.renderer_unnamed) << words[0];
        ASSERT_FALSE(unnamed.invocation.args.empty());
        EXPECT_EQ(unnamed.invocation.args[0], "") << words[0];
        EXPECT_FALSE(unnamed.invocation.renderer_from_default);
    }
    EXPECT_FALSE(run({"pause", "tv"}, "").invocation.renderer_unnamed);
    EXPECT_FALSE(run({"pause"}, "kitchen").invocation.renderer_unnamed);
}

TEST(CommandLine, ShortOptionsPercentSeekAndTemplates) {
    auto r = parse({"status", "tv", "-j", "-t", "1.5"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.invocation.json);
    EXPECT_DOUBLE_EQ(r.invocation.discovery_seconds, 1.5);
    for (const auto &[text, share] : {std::pair<const char *, double>{"50%", 50.0},
                                      {"0%", 0.0},
                                      {"100%", 100.0},
                                      {"12.5%", 12.5}}) {
        auto seek = parse({"seek", "tv", text});
        ASSERT_TRUE(seek.ok) << text << ": " << seek.error;
        EXPECT_EQ(seek.invocation.seek_percent, share) << text;
        EXPECT_FALSE(seek.invocation.seek_offset_ms);
    }
    auto format = parse({"status", "tv", "--format", "{{ artist }} - {{title}}"});
    ASSERT_TRUE(format.ok) << format.error;
    EXPECT_EQ(format.invocation.format, "{{ artist }} - {{title}}");
    auto config = parse({"config", "renderer", "Living room"});
    ASSERT_TRUE(config.ok) << config.error;
    EXPECT_EQ(config.invocation.args, (std::vector<std::string>{"renderer", "Living room"}));
    EXPECT_TRUE(parse({"config"}).ok);
}

TEST(CommandLine, VersionAndSuggestions) {
    auto v = parse({"--version"});
    ASSERT_TRUE(v.ok);
    EXPECT_TRUE(v.invocation.version);
    auto bad = parse({"pasue", "tv"});
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.error.find("did you mean 'pause'?"), std::string::npos) << bad.error;
    auto opt = parse({"list", "--jsno"});
    EXPECT_FALSE(opt.ok);
    EXPECT_NE(opt.error.find("did you mean --json?"), std::string::npos) << opt.error;
    // A usage error of a known command names it, so that its help can be offered.
    auto usage = parse({"seek", "tv", "soon"});
    ASSERT_FALSE(usage.ok);
    // The command must be set even though the parse failed, and the pointer is checked before it
    // is followed.
    ASSERT_NE(usage.invocation.command, nullptr);
    EXPECT_EQ(usage.invocation.command->id, Command::Seek);

    // The list holds two names that begin with "st", which the ambiguous row below depends on.
    const std::vector<std::string_view> names = {"list",   "play",   "pause", "stop",
                                                 "status", "volume", "mute"};
    struct Case {
        const char *word, *expect;
    } cases[] = {{"lsit", "list"}, {"STAUTS", "status"}, {"vol", "volume"}, {"paly", "play"},
                 {"xyzzy", ""},    {"st", ""},           {"", ""}};
    // Swapped letters are found, upper case is ignored, and "vol" is completed to "volume". "st"
    // begins both "stop" and "status", so nothing is suggested, and neither an empty word nor one
    // far from every name gets a guess.
    for (const auto &c : cases) EXPECT_EQ(closest_name(c.word, names), c.expect) << c.word;
}

TEST(CommandLine, MediaServerCommands) {
    auto browse = parse({"browse", "NAS", "64$0", "--page-size", "2", "--json"});
    ASSERT_TRUE(browse.ok) << browse.error;
    EXPECT_EQ(browse.invocation.command->id, Command::Browse);
    EXPECT_EQ(browse.invocation.args, (std::vector<std::string>{"NAS", "64$0"}));
    EXPECT_EQ(browse.invocation.page_size, 2u);
    EXPECT_TRUE(browse.invocation.json);

    auto root = parse({"browse", "NAS"});
    ASSERT_TRUE(root.ok) << root.error;
    EXPECT_EQ(root.invocation.page_size, 0u);  // the library's largest

    auto search = parse({"search", "2", "upnp:artist = \"A & B\"", "--container", "1"});
    ASSERT_TRUE(search.ok) << search.error;
    EXPECT_EQ(search.invocation.container, "1");

    auto play = parse({"play", "tv", "--server", "NAS", "64$0$1", "--follow", "--shuffle"});
    ASSERT_TRUE(play.ok) << play.error;
    EXPECT_EQ(play.invocation.server.value_or(""), "NAS");
    EXPECT_TRUE(play.invocation.shuffle);  // for a container, known only once it is read
    EXPECT_EQ(play.invocation.args, (std::vector<std::string>{"tv", "64$0$1"}));
    // Without a renderer, the only one on the network is meant, as for files.
    auto unnamed = parse({"play", "--server", "NAS", "64$0$1"});
    ASSERT_TRUE(unnamed.ok) << unnamed.error;
    EXPECT_TRUE(unnamed.invocation.renderer_unnamed);
    EXPECT_EQ(unnamed.invocation.args[1], "64$0$1");

    // Each a usage error before anything touches the network.
    for (auto args : std::vector<std::vector<const char *>>{
             {"browse"},
             {"browse", "NAS", "0", "extra"},
             {"browse", "NAS", ""},
             {"browse", "NAS", "--page-size", "0"},
             {"browse", "NAS", "--page-size", "201"},
             {"browse", "NAS", "--page-size", "x"},
             {"browse", "NAS", "--metadata", "--page-size", "5"},
             {"search", "NAS"},
             {"search", "NAS", ""},
             {"servers", "extra"},
             {"servers", "--page-size", "2"},
             {"play", "tv", "--server", "NAS", "1", "2"},
             {"play", "tv", "--server", "NAS", "1", "--title", "x"},
             {"play", "tv", "--server=", "1"},
         }) {
        std::vector<const char *> argv = {"renderctl"};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = parse_command_line(static_cast<int>(argv.size()), argv.data());
        EXPECT_FALSE(r.ok) << args[0] << " " << (args.size() > 1 ? args[1] : "");
        EXPECT_FALSE(r.error.empty());
    }
}
