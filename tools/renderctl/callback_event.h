/*
 * One library callback as data: its kind, the renderer's UDN and its
 * values, named. `watch` turns it into a human line, a JSON object or
 * (with --raw) the callback's full text.
 */
#ifndef RENDERCTL_CALLBACK_EVENT_H
#define RENDERCTL_CALLBACK_EVENT_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace renderctl {

struct CallbackEvent {
    using Texts = std::vector<std::pair<std::string, std::optional<std::string>>>;
    using Numbers = std::vector<std::pair<std::string, long long>>;

    // found, lost, event, state, duration, position, media, volume, mute,
    // value, sink, response
    std::string kind;
    std::string udn;
    // Text values in the callback's order; nullopt where the library gave
    // none (a NULL title, say).
    Texts texts;
    // Whole-number values (volume, mute, media class, operation, error).
    Numbers numbers;

    const std::optional<std::string> *text(const std::string &name) const;
    std::optional<long long> number(const std::string &name) const;
};

}  // namespace renderctl

#endif
