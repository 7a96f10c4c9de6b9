/*
 * Building the play list: arguments expanded (folders, playlists), bounded
 * in size, and the walk over it.
 */
#include "queue_list.h"

#include <sys/stat.h>

#include <algorithm>
#include <dirent.h>
#include <random>

#include "file_prefix.h"
#include "media_type.h"

namespace renderctl {

namespace {

// Only `text` is folded, and only A-Z, so `tail` must be given in lower case: "LIST.M3U" ends with
// ".m3u", but a tail of ".M3U" matches nothing.
bool ends_with_folded(std::string_view text, std::string_view tail) {
    if (text.size() < tail.size()) return false;
    for (size_t i = 0; i < tail.size(); ++i) {
        char c = text[text.size() - tail.size() + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != tail[i]) return false;
    }
    return true;
}

bool is_url(std::string_view text) {
    const size_t colon = text.find("://");
    if (colon == std::string_view::npos || colon == 0) return false;
    for (size_t i = 0; i < colon; ++i) {
        const char c = text[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '-' || c == '.'))
            return false;
    }
    return true;
}

// The result is never empty, so joined() can build on it: "lists/a.m3u" gives "lists", "a.m3u"
// gives "." and "/a.m3u" gives "/".
std::string folder_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Absolute paths and URLs stand by themselves. The root folder is handled apart, so that "/" and
// "a.mp3" give "/a.mp3" and not "//a.mp3".
std::string joined(const std::string &folder, const std::string &name) {
    if (name.empty() || name[0] == '/' || is_url(name)) return name;
    return folder == "/" ? "/" + name : folder + "/" + name;
}

bool is_folder(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The media files of a folder, by name; not its subfolders.
std::vector<std::string> folder_media(const std::string &folder) {
    std::vector<std::string> names;
    DIR *dir = opendir(folder.c_str());
    // A folder that cannot be opened gives an empty list, which build_queue() reports as holding
    // no media file.
    if (dir == nullptr) return names;
    while (const dirent *e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name.empty() || name[0] == '.') continue;
        const std::string path = joined(folder, name);
        struct stat st {};
        // stat follows links, so a link to a regular file counts, while a broken link is left out
        // like a subfolder.
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (media_type_from_name(name)) names.push_back(name);
        // One name over the limit is enough: build_queue() then fails to add the last one and so
        // knows that the list was cut.
        if (names.size() > kMaxQueueEntries) break;
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    // Joined only after the sort, which therefore compares bare names byte by byte: "B.mp3" comes
    // before "a.mp3".
    for (std::string &n : names) n = joined(folder, n);
    return names;
}

}  // namespace

bool is_playlist_name(std::string_view name) {
    return ends_with_folded(name, ".m3u") || ends_with_folded(name, ".m3u8");
}

std::vector<QueueEntry> parse_playlist(std::string_view text, const std::string &folder) {
    std::vector<QueueEntry> entries;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::string title;
    while (!text.empty() && entries.size() < kMaxQueueEntries) {
        size_t end = text.find('\n');
        // Without a newline `end` is npos: substr then takes the rest and the text is used up, so
        // a last line without a line end still counts.
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (line.empty()) continue;
        if (line.front() == '#') {
            // "#EXTINF:SECONDS,TITLE" names the entry that follows.
            if (line.substr(0, 8) == "#EXTINF:") {
                const size_t comma = line.find(',');
                // Only the first comma separates, so "#EXTINF:210,One, Two" gives "One, Two".
                // Without a comma an earlier title is dropped.
                title = comma == std::string_view::npos ? "" : std::string(line.substr(comma + 1));
            }
            // Other comment lines leave `title` alone, so they may stand between an #EXTINF and
            // its entry.
            continue;
        }
        std::string source(line);
        if (source.substr(0, 7) != "file://") source = joined(folder, source);
        entries.push_back({source, title});
        // A title belongs to one entry; kept, it would also name a following entry that has no
        // #EXTINF.
        title.clear();
    }
    return entries;
}

QueueBuild build_queue(const std::vector<std::string> &arguments) {
    QueueBuild out;
    auto add = [&](QueueEntry entry) {
        if (out.entries.size() < kMaxQueueEntries) {
            out.entries.push_back(std::move(entry));
            return true;
        }
        return false;
    };
    bool truncated = false;
    for (const std::string &arg : arguments) {
        if (is_url(arg) && arg.substr(0, 7) != "file://") {
            truncated |= !add({arg, ""});
        } else if (is_folder(arg)) {
            const std::vector<std::string> files = folder_media(arg);
            if (files.empty()) out.warnings.push_back("'" + arg + "' holds no media file");
            for (const std::string &f : files) truncated |= !add({f, ""});
        } else if (is_playlist_name(arg)) {
            std::string text;
            // One byte more than the limit is asked for: getting it is what shows that the
            // playlist is too large.
            if (!read_file_prefix(arg, kMaxPlaylistBytes + 1, text)) {
                out.warnings.push_back("cannot read the playlist '" + arg + "'");
                continue;
            }
            if (text.size() > kMaxPlaylistBytes) {
                out.warnings.push_back("the playlist '" + arg +
                                       "' is larger than 1 MiB; only its start is read");
                text.resize(kMaxPlaylistBytes);
            }
            const std::vector<QueueEntry> listed = parse_playlist(text, folder_of(arg));
            if (listed.empty()) out.warnings.push_back("the playlist '" + arg + "' lists nothing");
            for (const QueueEntry &e : listed) {
                // Leaving it closed also keeps a playlist that lists itself from being expanded
                // without end.
                if (is_playlist_name(e.source)) {
                    out.warnings.push_back("a playlist inside a playlist is not followed: '" +
                                           e.source + "'");
                    continue;
                }
                truncated |= !add(e);
            }
        } else {
            truncated |= !add({arg, ""});
        }
    }
    if (truncated)
        out.warnings.push_back("only the first " + std::to_string(kMaxQueueEntries) +
                               " tracks are played");
    if (out.entries.empty()) out.error = "nothing to play";
    return out;
}

// The same seed repeats an order only with the same standard library, since std::shuffle may use
// the generator differently in another.
void shuffle_queue(std::vector<QueueEntry> &entries, uint64_t seed) {
    std::mt19937_64 random(seed);
    std::shuffle(entries.begin(), entries.end(), random);
}

namespace {
constexpr size_t kRoundsKept = 3;
}

const std::vector<size_t> &QueueOrder::round(uint64_t number) {
    for (const auto &r : rounds_)
        if (r.first == number) return r.second;
    std::vector<size_t> order(size_);
    for (size_t i = 0; i < size_; ++i) order[i] = i;
    if (shuffle_) {
        std::mt19937_64 random(seed_ + number * 0x9E3779B97F4A7C15ull);
        std::shuffle(order.begin(), order.end(), random);
        // No track twice in a row across the turn of a round.
        if (number > 0 && size_ >= 2) {
            const std::vector<size_t> *before = nullptr;
            for (const auto &r : rounds_)
                if (r.first == number - 1) before = &r.second;
            if (before && order.front() == before->back())
                std::swap(order[0], order[1 + random() % (size_ - 1)]);
        }
    }
    if (rounds_.size() >= kRoundsKept)
        rounds_.erase(
            std::min_element(rounds_.begin(), rounds_.end(),
                             [](const auto &a, const auto &b) { return a.first < b.first; }));
    rounds_.emplace_back(number, std::move(order));
    return rounds_.back().second;
}

size_t QueueOrder::entry(uint64_t position) {
    if (size_ == 0) return 0;
    if (!shuffle_) return static_cast<size_t>(position % size_);
    // The round before first, so that its end is known to this one.
    const uint64_t number = position / size_;
    if (number > 0) round(number - 1);
    return round(number)[position % size_];
}

std::optional<uint64_t> QueueOrder::after(uint64_t position) const {
    if (size_ == 0) return std::nullopt;
    if (position + 1 < size_ || repeat_) return position + 1;
    return std::nullopt;
}

uint64_t QueueOrder::before(uint64_t position) const {
    if (position > 0) return position - 1;
    return repeat_ && size_ > 0 ? size_ - 1 : 0;
}

std::string entry_label(const QueueEntry &entry) {
    if (!entry.title.empty()) return entry.title;
    std::string_view s = entry.source;
    const size_t q = s.find_first_of("?#");
    if (is_url(s) && q != std::string_view::npos) s = s.substr(0, q);
    while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
    const size_t slash = s.rfind('/');
    return std::string(slash == std::string_view::npos ? s : s.substr(slash + 1));
}

}  // namespace renderctl
