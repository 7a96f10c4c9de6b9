/*
 * The lines of `watch`: by default one short human line per callback
 * (state, track, position, volume, mute, renderers coming and going), with
 * raw LastChange texts left out, as their content arrives decoded in the
 * other callbacks; with --json one JSON object per line.
 */
#ifndef RENDERCTL_WATCH_FORMAT_H
#define RENDERCTL_WATCH_FORMAT_H

#include <optional>
#include <string>

#include "callback_event.h"
#include "output_template.h"

namespace renderctl {

// Longest value of an evented variable shown in the human form.
inline constexpr size_t kWatchValueChars = 80;

// The human line, or nullopt for a callback the human form leaves out.
// `who` names the renderer (its quoted friendly name, or its UDN);
// `duration` is the track's duration as last reported, for position lines.
std::optional<std::string> human_watch_line(const CallbackEvent &event, const std::string &who,
                                            const std::string &duration);

// What --format knows of one renderer, brought up to date by each report;
// false for a report that --format does not print (raw variables, type
// lists, responses). `name` is the renderer's friendly name.
bool note_for_template(TemplateValues &values, const CallbackEvent &event, const std::string &name);

// One JSON object on one line: {"event": kind, "udn": ..., values...}.
// Always valid UTF-8.
std::string json_watch_line(const CallbackEvent &event);

}  // namespace renderctl

#endif
