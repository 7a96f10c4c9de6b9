/*
 * The in-arguments and the printed answer of `renderctl action`.
 */
#include "action_output.h"

#include "json_line.h"
#include "safe_text.h"

namespace renderctl {

std::string action_output(const ActionArguments &out, bool json) {
    if (json) {
        JsonLine line;
        for (const auto &arg : out)
            line.text(valid_utf8(arg.first).c_str(), valid_utf8(arg.second));
        return line.finish() + "\n";
    }
    std::string text;
    for (const auto &arg : out)
        text += terminal_text(arg.first) + ": " + terminal_text(arg.second) + "\n";
    return text;
}

ActionArguments action_input(const std::string &service, const ActionArguments &given) {
    const bool instanced = service.find("AVTransport") != std::string::npos ||
                           service.find("RenderingControl") != std::string::npos;
    for (const auto &arg : given)
        if (arg.first == "InstanceID") return given;
    if (!instanced) return given;
    ActionArguments in{{"InstanceID", "0"}};
    in.insert(in.end(), given.begin(), given.end());
    return in;
}

}  // namespace renderctl
