/*
 * renderctl: a command-line UPnP AV control point on librendercli. main()
 * parses the command line and hands over to the command's entry point
 * through a table.
 */
#include <clocale>
#include <cstdio>
#include <string>

#include "cli_options.h"
#include "command_support.h"
#include "commands.h"
#include "user_config.h"

namespace {

using renderctl::Command;
using renderctl::Invocation;

// Runs one command per process. main() parses the command line, answers parse errors, --version
// and --help itself, and otherwise finds the command's row in kEntries and returns what its
// function returns as the exit status. The functions in the table share one signature, so the
// parsed Invocation is all that main() passes on to a command.
int run_help(const Invocation &inv) {
    if (!inv.args.empty())
        std::fputs(renderctl::command_usage(*renderctl::find_command(inv.args[0])).c_str(), stdout);
    else
        std::fputs(renderctl::general_usage().c_str(), stdout);
    return renderctl::kExitOk;
}

struct Entry {
    Command command;
    int (*run)(const Invocation &);
};

constexpr Entry kEntries[] = {
    {Command::Help, run_help},
    {Command::List, renderctl::run_list},
    {Command::Play, renderctl::run_play},
    {Command::Pause, renderctl::run_steered},
    {Command::Stop, renderctl::run_steered},
    {Command::Resume, renderctl::run_steered},
    {Command::Next, renderctl::run_remote},
    {Command::Previous, renderctl::run_remote},
    {Command::Seek, renderctl::run_control},
    {Command::Volume, renderctl::run_control},
    {Command::Mute, renderctl::run_control},
    {Command::Status, renderctl::run_steered},
    {Command::Watch, renderctl::run_watch},
    {Command::Demo, renderctl::run_demo},
    {Command::Action, renderctl::run_action},
    {Command::Config, renderctl::run_config},
    {Command::Servers, renderctl::run_servers},
    {Command::Browse, renderctl::run_browse},
    {Command::Search, renderctl::run_search},
};

// --json (or -j) among the options, for a usage error's form: the parser
// stops at the first error, before it applies the options.
bool asks_json(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") return false;
        if (a == "--json" || a == "-j") return true;
    }
    return false;
}

}  // namespace

int main(int argc, char **argv) {
    std::setlocale(LC_ALL, "");
    // Lines reach a pipe as they are printed, so that scripts and tests can
    // follow a running command.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    renderctl::ParseResult parsed =
        renderctl::parse_command_line(argc, argv, renderctl::default_renderer());
    if (!parsed.ok) {
        if (asks_json(argc, argv)) {
            renderctl::set_json_errors(true);
            renderctl::print_error(parsed.error);
            return renderctl::report_exit(renderctl::kExitUsage);
        }
        renderctl::print_error(parsed.error);
        const auto *command = parsed.invocation.command;
        if (command && command->id != Command::Help)
            std::fprintf(stderr, "Try 'renderctl %s --help'.\n",
                         std::string(command->name).c_str());
        else
            std::fprintf(stderr, "Try 'renderctl --help'.\n");
        return renderctl::kExitUsage;
    }
    const Invocation &inv = parsed.invocation;
    if (inv.version) {
        std::printf("renderctl %s (librendercli.so.1)\n", RENDERCTL_VERSION);
        return renderctl::kExitOk;
    }
    if (inv.help && inv.command->id != Command::Help) {
        std::fputs(renderctl::command_usage(*inv.command).c_str(), stdout);
        return renderctl::kExitOk;
    }
    renderctl::set_json_errors(inv.json);
    for (const auto &e : kEntries)
        if (e.command == inv.command->id) return renderctl::report_exit(e.run(inv));
    return renderctl::kExitFailure;
}
