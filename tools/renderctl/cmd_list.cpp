/*
 * `renderctl list`: a bounded search, then a table (or one JSON document)
 * of the renderers that answered, in listing order. On a terminal a status
 * line counts the renderers while the search runs.
 */
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "command_support.h"
#include "commands.h"
#include "renderer_json.h"
#include "safe_text.h"

namespace renderctl {
namespace {

// Returns `s` filled up with spaces to `width` characters. Text that is already as wide or wider
// comes back whole, so a long value is never cut. The count must be taken the same way as in
// width_of, or the columns drift apart: "né" is three bytes but two characters, so a width of 4
// adds two spaces.
std::string pad(const std::string &s, size_t width) {
    // Pad by characters, not bytes, so that non-ASCII names line up.
    glong chars = g_utf8_validate(s.c_str(), -1, nullptr) ? g_utf8_strlen(s.c_str(), -1)
                                                          : static_cast<glong>(s.size());
    std::string out = s;
    if (static_cast<size_t>(chars) < width) out.append(width - static_cast<size_t>(chars), ' ');
    return out;
}

// Bytes that are not valid UTF-8 are counted one by one, because g_utf8_strlen is only defined for
// valid text.
size_t width_of(const std::string &s) {
    return g_utf8_validate(s.c_str(), -1, nullptr)
               ? static_cast<size_t>(g_utf8_strlen(s.c_str(), -1))
               : s.size();
}

// Renderers list a hundred types and more; the table shows the first few.
constexpr size_t kTypesShown = 8;

// An empty list becomes "-", so that the line is not left blank after its label.
std::string type_line(const std::string &list) {
    const auto types = split_type_list(list);
    if (types.empty()) return "-";
    std::string out;
    for (size_t i = 0; i < types.size() && i < kTypesShown; ++i)
        out += (out.empty() ? "" : ", ") + terminal_text(types[i]);
    // With 11 types, eight are listed and the line ends in "… 3 more".
    if (types.size() > kTypesShown)
        out +=
            ", \u2026 " + std::to_string(types.size() - kTypesShown) + " more (--json lists all)";
    return out;
}

struct Row {
    std::string name, udn, model, location;  // as printed
};

void print_table(const std::vector<RendererInfo> &list) {
    std::vector<Row> rows;
    // The starting widths are the lengths of the headings NAME, UDN and MODEL, so a column is
    // never narrower than its heading.
    size_t name_w = 4, udn_w = 3, model_w = 5;
    for (const auto &r : list) {
        // The values fill Row in the order its members are declared. Widths are measured on this
        // converted text, since that is what gets printed.
        Row row{r.name.empty() ? "(no name)" : terminal_text(r.name), terminal_text(r.udn),
                r.model.empty() ? "-" : terminal_text(r.model), terminal_text(r.location)};
        name_w = std::max(name_w, width_of(row.name));
        udn_w = std::max(udn_w, width_of(row.udn));
        model_w = std::max(model_w, width_of(row.model));
        rows.push_back(std::move(row));
    }
    std::printf("%-3s  %s  %s  %s  %s\n", "#", pad("NAME", name_w).c_str(),
                pad("UDN", udn_w).c_str(), pad("MODEL", model_w).c_str(), "LOCATION");
    int index = 1;
    for (size_t i = 0; i < list.size(); ++i) {
        const RendererInfo &r = list[i];
        // The first loop pushed one row per renderer in the same order, so the index fits both
        // vectors.
        const Row &row = rows[i];
        std::printf("%-3d  %s  %s  %s  %s\n", index++, pad(row.name, name_w).c_str(),
                    pad(row.udn, udn_w).c_str(), pad(row.model, model_w).c_str(),
                    row.location.c_str());
        if (!r.have_sink) {
            std::printf("     types: not reported yet\n");
            continue;
        }
        std::printf("     audio: %s\n", type_line(r.audio_types).c_str());
        std::printf("     image: %s\n", type_line(r.image_types).c_str());
        std::printf("     video: %s\n", type_line(r.video_types).c_str());
    }
}

}  // namespace

int run_list(const Invocation &inv) {
    AppSession session;
    if (!start_session(session, inv)) return kExitFailure;

    // stderr is tested, not stdout: the status line goes there, so it still shows when the table
    // is piped elsewhere.
    const bool live = isatty(STDERR_FILENO);
    // No real count equals this value, so the first call prints even for zero renderers.
    size_t shown = static_cast<size_t>(-1);
    auto status = [&] {
        size_t n = session.renderer_count();
        if (!live || n == shown) return;
        shown = n;
        std::fprintf(stderr, "\rsearching\u2026 %zu renderer%s\033[K", n, n == 1 ? "" : "s");
        std::fflush(stderr);
    };
    status();
    // The condition is never true, so it does not cut the search short; it only refreshes the
    // status line.
    session.run_until(
        [&] {
            status();
            return false;
        },
        inv.discovery_seconds);
    // Wipes the status line before the table or an error is printed over it.
    if (live) std::fprintf(stderr, "\r\033[K");
    const bool interrupted = session.interrupted();
    auto list = session.renderers();
    session.stop();
    if (interrupted) {
        print_error("interrupted");
        return kExitInterrupted;
    }

    // Handled before the empty check, so that --json prints a document even when nothing was
    // found.
    if (inv.json) {
        std::fputs(renderers_to_json(list).c_str(), stdout);
        return kExitOk;
    }
    if (list.empty()) {
        // Finding nothing counts as success; the notice goes to stderr and stdout stays empty.
        std::fprintf(stderr, "no renderers found within %g s\n", inv.discovery_seconds);
        return kExitOk;
    }
    print_table(list);
    return kExitOk;
}

}  // namespace renderctl
