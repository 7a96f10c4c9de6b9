/*
 * Time texts as UPnP AV writes them ("H+:MM:SS" with an optional fraction,
 * as in RelTime and CurrentTrackDuration) and as a person types a seek
 * target ("90", "1:30", "0:01:30.5").
 */
#ifndef RENDERCTL_TIME_TEXT_H
#define RENDERCTL_TIME_TEXT_H

#include <optional>
#include <string>
#include <string_view>

namespace renderctl {

// Milliseconds of an "H+:MM:SS[.F+]" or "H+:MM:SS[.F0/F1]" text; nullopt
// for anything else ("NOT_IMPLEMENTED", empty, malformed).
std::optional<long long> parse_upnp_time_ms(std::string_view text);

// "H:MM:SS" of a non-negative duration (fractions dropped).
std::string format_clock(long long ms);

// Seconds of a duration as a JSON number: "30", "12.5", "0.125".
std::string seconds_number(long long ms);

// A seek target for the REL_TIME unit from "S", "M:SS" or "H:MM:SS", each
// with an optional ".fraction"; the leading field may exceed its usual
// range ("90" is 0:01:30). nullopt when the text is not a time.
std::optional<std::string> seek_target_from_user(std::string_view text);

}  // namespace renderctl

#endif
