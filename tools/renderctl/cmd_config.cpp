/*
 * `renderctl config`: prints the default renderer and where it comes from,
 * or with `renderer NAME` writes it to the user's config file. It touches
 * no network: NAME is kept as typed and judged when a command uses it.
 */
#include <cstdio>
#include <cstdlib>

#include "command_support.h"
#include "commands.h"
#include "safe_text.h"
#include "user_config.h"

namespace renderctl {

int run_config(const Invocation &inv) {
    if (inv.args.size() == 2) {
        std::string error;
        if (!save_default_renderer(inv.args[1], error)) {
            print_error(error);
            return kExitFailure;
        }
        std::printf("default renderer: %s (in %s)\n", terminal_text(inv.args[1]).c_str(),
                    terminal_text(user_config_path()).c_str());
        if (const char *env = std::getenv("RENDERCTL_RENDERER"); env && *env)
            print_warning("RENDERCTL_RENDERER is set (" + terminal_text(env) +
                          ") and wins over the file");
        return kExitOk;
    }
    const std::string name = default_renderer();
    const char *env = std::getenv("RENDERCTL_RENDERER");
    const std::string from =
        env && *env ? std::string("RENDERCTL_RENDERER") : terminal_text(user_config_path());
    if (name.empty())
        std::printf("renderer: (none set; 'renderctl config renderer NAME' sets one)\n");
    else
        std::printf("renderer: %s (from %s)\n", terminal_text(name).c_str(), from.c_str());
    return kExitOk;
}

}  // namespace renderctl
