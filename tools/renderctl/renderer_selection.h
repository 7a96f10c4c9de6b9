/*
 * Choosing the renderer a command addresses: by index into the listing
 * order, by UDN, or by a case-insensitive part of the friendly name. An
 * ambiguous or unknown choice yields the candidates, so that the error can
 * list them.
 */
#ifndef RENDERCTL_RENDERER_SELECTION_H
#define RENDERCTL_RENDERER_SELECTION_H

#include <string>
#include <string_view>
#include <vector>

#include "renderer_info.h"

namespace renderctl {

// The listing order, on which indices rest: by folded name, then by UDN,
// so that it does not depend on the order in which renderers answered.
void sort_for_listing(std::vector<RendererInfo> &renderers);

enum class SelectionOutcome { Found, Ambiguous, NotFound };

struct Selection {
    SelectionOutcome outcome = SelectionOutcome::NotFound;
    size_t index = 0;                // into the list, when Found
    std::vector<size_t> candidates;  // when Ambiguous: the matches; NotFound: every renderer
};

// `renderers` must be in listing order. An all-digit query is a 1-based
// index; a query that equals a UDN (with or without its "uuid:" prefix,
// ignoring case) picks that renderer; otherwise the friendly names are
// searched, an exact (case-insensitive) name winning over names that merely
// contain the query. An empty query picks the only renderer, when there is
// exactly one.
Selection select_renderer(const std::vector<RendererInfo> &renderers, std::string_view query);

// True when a query names a UDN, so that discovery can end as soon as that
// renderer answers instead of waiting out the whole search window.
bool query_names_udn(std::string_view query);

// True when the renderers found so far already settle the query: a UDN
// query whose renderer is there, or a name query that a renderer's whole
// name equals (an exact name wins over longer names that contain it). An
// index or a part of a name needs every renderer, so it never settles early.
bool selection_settled(const std::vector<RendererInfo> &renderers, std::string_view query);

// An exact name is judged once the first answers of the search are in:
// every renderer answers a search within its MX (1 s), so a second
// renderer of the same name has answered by then too. A UDN needs no wait.
constexpr double kNameSettleSeconds = 1.5;

// The host and port of a description location ("192.0.2.1:49600"), or
// empty when it is not a URL.
std::string address_of(std::string_view location);

// The error text for a failed selection, candidates included; `noun` names
// what was looked for (media servers are chosen the same way).
std::string selection_error(const std::vector<RendererInfo> &renderers, std::string_view query,
                            const Selection &selection, std::string_view noun = "renderer");

}  // namespace renderctl

#endif
