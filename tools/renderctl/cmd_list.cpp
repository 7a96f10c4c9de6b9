/*
 * `renderctl list`: a bounded search, then a table (or one JSON document)
 * of the renderers that answered, in listing order. The table fits the
 * terminal's width, with one line counting each renderer's accepted types
 * (every type with --long). On a terminal a status line counts the
 * renderers while the search runs.
 */
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "command_support.h"
#include "commands.h"
#include "renderer_json.h"
#include "safe_text.h"
#include "terminal_width.h"

namespace renderctl {
namespace {

std::string pad(const std::string &s, size_t width) {
    // Pad by characters, not bytes, so that non-ASCII names line up.
    std::string out = s;
    const size_t chars = text_width(s);
    if (chars < width) out.append(width - chars, ' ');
    return out;
}

// Where the types line and its continuations start.
constexpr size_t kTypesIndent = 5;

// "12 audio, 3 image, 20 video" and, in the long form, one line per kind
// with every type, wrapped at `columns`.
std::vector<std::string> type_lines(const RendererInfo &r, bool long_form, size_t columns) {
    const std::string indent(kTypesIndent, ' ');
    if (!r.have_sink) return {indent + "types: not reported yet"};
    const std::pair<const char *, const std::string *> kinds[] = {
        {"audio", &r.audio_types}, {"image", &r.image_types}, {"video", &r.video_types}};
    std::vector<std::string> lines;
    if (!long_form) {
        std::string line = indent + "types:";
        const char *sep = " ";
        for (const auto &[kind, list] : kinds) {
            line += sep + std::to_string(split_type_list(*list).size()) + " " + kind;
            sep = ", ";
        }
        lines.push_back(shorten_to(line + " (--long lists them)", columns));
        return lines;
    }
    for (const auto &[kind, list] : kinds) {
        std::string line = indent + kind + ":";
        const auto types = split_type_list(*list);
        if (types.empty()) line += " -";
        for (size_t i = 0; i < types.size(); ++i) {
            const std::string item =
                " " + terminal_text(types[i]) + (i + 1 < types.size() ? "," : "");
            if (text_width(line) + text_width(item) > columns &&
                text_width(line) > kTypesIndent + 8) {
                lines.push_back(line);
                line = indent + "      ";
            }
            line += item;
        }
        lines.push_back(line);
    }
    return lines;
}

struct Row {
    std::string name, udn, model, location;  // as printed
};

// Narrows the widest columns, down to their floors, until the row fits.
struct Widths {
    size_t name, udn, model, location;
};

Widths fit(Widths w, size_t columns) {
    // "#" (3), and two blanks between the five columns.
    constexpr size_t kFixed = 3 + 4 * 2;
    const auto total = [&] {
        return kFixed - (w.location == 0 ? 2 : 0) - (w.model == 0 ? 2 : 0) + w.name + w.udn +
               w.model + w.location;
    };
    // What is shortened first: the location (the least needed to choose),
    // then the model, the name, and last the UDN, which names a renderer
    // exactly and is kept whole down to 55 columns.
    struct Column {
        size_t Widths::*width;
        size_t floor;
    };
    // A location or model cut to nothing is left out, with its blanks.
    constexpr Column kOrder[] = {{&Widths::location, 12}, {&Widths::model, 5},
                                 {&Widths::location, 0},  {&Widths::model, 0},
                                 {&Widths::name, 8},      {&Widths::udn, 14}};
    for (const auto &c : kOrder) {
        if (total() <= columns) break;
        const size_t over = total() - columns;
        size_t &width = w.*c.width;
        if (width > c.floor) width -= std::min(over, width - c.floor);
    }
    // A column of a few characters says nothing: left out.
    if (w.location < 8) w.location = 0;
    if (w.model < 4) w.model = 0;
    return w;
}

void print_table(const std::vector<RendererInfo> &list, bool long_form, size_t columns) {
    std::vector<Row> rows;
    Widths w{4, 3, 5, 8};
    for (const auto &r : list) {
        Row row{r.name.empty() ? "(no name)" : terminal_text(r.name), terminal_text(r.udn),
                r.model.empty() ? "-" : terminal_text(r.model), terminal_text(r.location)};
        w.name = std::max(w.name, text_width(row.name));
        w.udn = std::max(w.udn, text_width(row.udn));
        w.model = std::max(w.model, text_width(row.model));
        w.location = std::max(w.location, text_width(row.location));
        rows.push_back(std::move(row));
    }
    w = fit(w, columns);
    const auto cell = [](const std::string &s, size_t width) {
        return pad(shorten_to(s, width), width);
    };
    const auto line = [&](const std::string &index, const Row &row) {
        std::string s = pad(index, 3) + "  " + cell(row.name, w.name) + "  " + cell(row.udn, w.udn);
        if (w.model > 0) s += "  " + cell(row.model, w.model);
        if (w.location > 0) s += "  " + shorten_to(row.location, w.location);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        std::printf("%s\n", s.c_str());
    };
    line("#", Row{"NAME", "UDN", "MODEL", "LOCATION"});
    for (size_t i = 0; i < list.size(); ++i) {
        line(std::to_string(i + 1), rows[i]);
        for (const auto &types : type_lines(list[i], long_form, columns))
            std::printf("%s\n", types.c_str());
    }
}

}  // namespace

int run_list(const Invocation &inv) {
    AppSession session;
    if (!start_session(session, inv)) return kExitFailure;

    const bool live = isatty(STDERR_FILENO);
    size_t shown = static_cast<size_t>(-1);
    auto status = [&] {
        size_t n = session.renderer_count();
        if (!live || n == shown) return;
        shown = n;
        std::fprintf(stderr, "\rsearching\u2026 %zu renderer%s\033[K", n, n == 1 ? "" : "s");
        std::fflush(stderr);
    };
    status();
    session.run_until(
        [&] {
            status();
            return false;
        },
        inv.discovery_seconds);
    if (live) std::fprintf(stderr, "\r\033[K");
    const bool interrupted = session.interrupted();
    auto list = session.renderers();
    session.stop();
    if (interrupted) {
        print_error("interrupted");
        return kExitInterrupted;
    }

    if (inv.json) {
        std::fputs(renderers_to_json(list).c_str(), stdout);
        return kExitOk;
    }
    if (list.empty()) {
        std::fprintf(stderr, "no renderers found within %g s\n", inv.discovery_seconds);
        return kExitOk;
    }
    print_table(list, inv.long_listing, output_columns(STDOUT_FILENO));
    return kExitOk;
}

}  // namespace renderctl
