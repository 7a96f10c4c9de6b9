/*
 * The list of tracks renderctl plays in order: built from the command's
 * arguments, each a file, a URL, a folder (its media files, by name) or an
 * .m3u/.m3u8 playlist (its entries, relative paths taken from the
 * playlist's folder), then shuffled if asked; and the order in which the
 * player walks it, with or without repeat. Nothing here touches the
 * network, so the unit suite tests it alone.
 */
#ifndef RENDERCTL_QUEUE_LIST_H
#define RENDERCTL_QUEUE_LIST_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace renderctl {

// What a media server told of an entry's res and item, sent with it in
// place of what its name would suggest; empty texts are left out.
struct EntryMetadata {
    std::string protocol_info;
    int media_class = -1;  // -1: unknown
    std::string artist, album, genre, art, date, size, duration, resolution;
    std::string item_id, parent_id;
};

struct QueueEntry {
    QueueEntry(std::string source_ = {}, std::string title_ = {}, EntryMetadata meta_ = {})
        : source(std::move(source_)), title(std::move(title_)), meta(std::move(meta_)) {}
    std::string source;  // what classify_source takes: a path or a URL
    std::string title;   // from the playlist's #EXTINF, or empty
    EntryMetadata meta;  // a media server's item: its protocol info set
};

// Bounds on what a list may hold: entries in all, and bytes of one playlist.
inline constexpr size_t kMaxQueueEntries = 10000;
inline constexpr size_t kMaxPlaylistBytes = 1u << 20;

struct QueueBuild {
    std::vector<QueueEntry> entries;
    std::vector<std::string> warnings;  // entries left out, and why
    std::string error;                  // set when nothing can be played
};

// True for a name ending in .m3u or .m3u8 (any case).
bool is_playlist_name(std::string_view name);

// The entries of a playlist text; `folder` is the playlist's own folder,
// to which relative paths are joined. Comments and blank lines are left
// out, a byte-order mark and CR line ends are accepted.
std::vector<QueueEntry> parse_playlist(std::string_view text, const std::string &folder);

// The list from the arguments, in their order.
QueueBuild build_queue(const std::vector<std::string> &arguments);

// Puts the entries in a random order drawn from `seed`.
void shuffle_queue(std::vector<QueueEntry> &entries, uint64_t seed);

// The walk over a list of `size` tracks. A position counts through the
// rounds of a repeated list (position p is slot p % size of round
// p / size); each round is in list order, or with shuffle in an order drawn
// anew from the seed, whose first track is never the one the round before
// ended with (for two tracks or more).
class QueueOrder {
public:
    QueueOrder(size_t size, bool repeat, bool shuffle = false, uint64_t seed = 0)
        : size_(size), repeat_(repeat), shuffle_(shuffle), seed_(seed) {}
    // The entry played at `position`.
    size_t entry(uint64_t position);
    // The position after: the next one, with repeat on into the next round;
    // nullopt at the end.
    std::optional<uint64_t> after(uint64_t position) const;
    // The position before: the first stays the first (with repeat the last
    // of the first round).
    uint64_t before(uint64_t position) const;

private:
    const std::vector<size_t> &round(uint64_t number);

    size_t size_;
    bool repeat_;
    bool shuffle_;
    uint64_t seed_;
    // The latest rounds drawn, by number; older ones are dropped and drawn
    // again when walked back to.
    std::vector<std::pair<uint64_t, std::vector<size_t>>> rounds_;
};

// The name shown for an entry: its title, else the last part of its path.
std::string entry_label(const QueueEntry &entry);

}  // namespace renderctl

#endif
