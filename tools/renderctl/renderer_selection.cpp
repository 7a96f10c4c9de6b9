/*
 * Renderer selection by index, UDN or friendly name. Names are compared in
 * their Unicode case-folded form, so "küche" finds "Küche".
 */
#include "renderer_selection.h"

#include <glib.h>

#include <algorithm>
#include <memory>

#include "safe_text.h"

namespace renderctl {
namespace {

// Puts renderers into a repeatable order and resolves what the user typed to a position in that
// order. A query of digits is taken as a position; other text is compared with the UDNs first and
// then with the folded names. The early-stop check uses the same folding and UDN comparison, so a
// search can end before the whole list is known. A failed choice carries positions into the same
// vector, from which the error text is built, so that vector must not be reordered in between.
struct GFreeDeleter {
    void operator()(char *p) const { g_free(p); }
};

// Normalizing comes before folding, so that "ü" as one code point and as "u" plus a combining mark
// compare equal. Each GLib call returns a new string, which its unique_ptr frees.
std::string fold(std::string_view s) {
    if (s.empty()) return {};
    std::unique_ptr<char, GFreeDeleter> valid(
        g_utf8_make_valid(s.data(), static_cast<gssize>(s.size())));
    std::unique_ptr<char, GFreeDeleter> normal(
        g_utf8_normalize(valid.get(), -1, G_NORMALIZE_DEFAULT));
    std::unique_ptr<char, GFreeDeleter> folded(
        g_utf8_casefold(normal ? normal.get() : valid.get(), -1));
    return folded ? std::string(folded.get()) : std::string();
}

bool ascii_ieq(std::string_view a, std::string_view b) {
    // The sizes are compared first because views need not end in a NUL; the length passed on is
    // then within both.
    return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view without_uuid_prefix(std::string_view udn) {
    if (udn.size() >= 5 && ascii_ieq(udn.substr(0, 5), "uuid:")) return udn.substr(5);
    return udn;
}

bool all_digits(std::string_view s) {
    // all_of is true for an empty range, so without the first test an empty query would count as
    // an index.
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string address_of(std::string_view location) {
    const size_t scheme = location.find("://");
    if (scheme == std::string_view::npos) return {};
    std::string_view rest = location.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    const size_t at = rest.rfind('@');  // no user part is shown
    if (at != std::string_view::npos) rest = rest.substr(at + 1);
    return std::string(rest);
}

void sort_for_listing(std::vector<RendererInfo> &renderers) {
    std::stable_sort(renderers.begin(), renderers.end(),
                     [](const RendererInfo &a, const RendererInfo &b) {
                         std::string fa = fold(a.name), fb = fold(b.name);
                         if (fa != fb) return fa < fb;
                         return a.udn < b.udn;
                     });
}

bool query_names_udn(std::string_view query) {
    // A bare "uuid:" names no UDN and is left to the name search.
    return query.size() > 5 && ascii_ieq(query.substr(0, 5), "uuid:");
}

bool selection_settled(const std::vector<RendererInfo> &renderers, std::string_view query) {
    // An index can shift while renderers are still being added, since a new one may sort in front.
    if (all_digits(query) || query.empty()) return false;
    const std::string q = fold(query);
    for (const auto &r : renderers) {
        if (ascii_ieq(without_uuid_prefix(r.udn), without_uuid_prefix(query))) return true;
        if (!query_names_udn(query) && fold(r.name) == q) return true;
    }
    return false;
}

Selection select_renderer(const std::vector<RendererInfo> &renderers, std::string_view query) {
    Selection sel;
    auto all = [&] {
        sel.candidates.clear();
        for (size_t i = 0; i < renderers.size(); ++i) sel.candidates.push_back(i);
    };

    // No query at all: the only renderer, when there is just one.
    if (query.empty()) {
        if (renderers.size() == 1) {
            sel.outcome = SelectionOutcome::Found;
            sel.index = 0;
        } else {
            all();
        }
        return sel;
    }

    if (all_digits(query)) {
        // Leading zeros and huge numbers are just out of range.
        size_t n = 0;
        bool too_big = query.size() > 9;
        if (!too_big)
            for (char c : query) n = n * 10 + static_cast<size_t>(c - '0');
        if (!too_big && n >= 1 && n <= renderers.size()) {
            sel.outcome = SelectionOutcome::Found;
            sel.index = n - 1;
        } else {
            all();
        }
        return sel;
    }

    for (size_t i = 0; i < renderers.size(); ++i) {
        if (ascii_ieq(without_uuid_prefix(renderers[i].udn), without_uuid_prefix(query))) {
            sel.outcome = SelectionOutcome::Found;
            sel.index = i;
            return sel;
        }
    }

    const std::string q = fold(query);
    std::vector<size_t> exact, partial;
    for (size_t i = 0; i < renderers.size(); ++i) {
        std::string name = fold(renderers[i].name);
        if (name == q)
            exact.push_back(i);
        else if (!q.empty() && name.find(q) != std::string::npos)
            partial.push_back(i);
    }
    const std::vector<size_t> &matches = exact.empty() ? partial : exact;
    if (matches.size() == 1) {
        sel.outcome = SelectionOutcome::Found;
        sel.index = matches[0];
    } else if (matches.size() > 1) {
        sel.outcome = SelectionOutcome::Ambiguous;
        sel.candidates = matches;
    } else {
        all();
    }
    return sel;
}

std::string selection_error(const std::vector<RendererInfo> &renderers, std::string_view query,
                            const Selection &selection, std::string_view noun) {
    const std::string what(noun);
    std::string s;
    if (selection.outcome == SelectionOutcome::Ambiguous) {
        s = "'" + std::string(query) + "' matches more than one " + what + ":\n";
    } else if (renderers.empty()) {
        return query.empty()
                   ? "no " + what + " found"
                   : "no " + what + " found, so none matches '" + std::string(query) + "'";
    } else if (query.empty()) {
        s = std::to_string(renderers.size()) + " " + what +
            "s answered; name one (an index, a UDN or a name), or set a default with "
            "'renderctl config renderer NAME':\n";
    } else {
        s = "no " + what + " matches '" + std::string(query) + "'; found:\n";
    }
    for (size_t i : selection.candidates) {
        // Indices shown are those of the listing, whatever the candidates are.
        s += "  " + std::to_string(i + 1) + "  " +
             (renderers[i].name.empty() ? "(no name)" : terminal_text(renderers[i].name)) + "  " +
             terminal_text(renderers[i].udn);
        const std::string address = address_of(renderers[i].location);
        if (!address.empty()) s += "  " + terminal_text(address);
        s += "\n";
    }
    if (selection.outcome == SelectionOutcome::Ambiguous) {
        const size_t first = selection.candidates.empty() ? 0 : selection.candidates[0];
        s += "name it by its index (as " + std::to_string(first + 1) + ") or its UDN (as " +
             (first < renderers.size() ? terminal_text(renderers[first].udn) : "uuid:...") + ")";
    } else if (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

}  // namespace renderctl
