/*
 * The queue player's list and keys: playlists, folders, the walk with and
 * without repeat, shuffling, and the bytes a terminal sends for each key.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "key_input.h"
#include "queue_list.h"

using namespace renderctl;

namespace {

// Checks how a play queue is built, ordered and steered. Playlist text and command arguments
// become QueueEntry lists, which this helper flattens to "source [title]" strings so that a single
// comparison covers order, paths and titles together. The fixture supplies real files for the
// cases that read folders and playlists from disk. The order tests work on plain indices, apart
// from any entries, and the key tests feed raw bytes through a buffer that take_key consumes from
// the front.
std::vector<std::string> sources(const std::vector<QueueEntry> &entries) {
    std::vector<std::string> out;
    for (const QueueEntry &e : entries)
        out.push_back(e.source + (e.title.empty() ? "" : " [" + e.title + "]"));
    return out;
}

// The text mixes what real playlists carry: a byte order mark, both line endings, blank lines,
// comments and padded paths. A title comes from the part of #EXTINF after the first comma and
// belongs to the next entry alone, so 02.flac has none. Relative paths are joined to the given
// folder; absolute paths and URLs pass through unchanged.
TEST(QueueList, PlaylistEntries) {
    const std::string text = "\xEF\xBB\xBF#EXTM3U\r\n"
                             "#EXTINF:123,Simon & Garfunkel - The Boxer\r\n"
                             "music/01 boxer.mp3\r\n"
                             "\r\n"
                             "# a comment\n"
                             "  /srv/media/02.flac  \n"
                             "http://192.0.2.5:8000/stream.mp3?x=1\n"
                             "#EXTINF:-1,Radio\n"
                             "file:///srv/media/03.wav\n";
    EXPECT_EQ(sources(parse_playlist(text, "/home/me/lists")),
              (std::vector<std::string>{
                  "/home/me/lists/music/01 boxer.mp3 [Simon & Garfunkel - The Boxer]",
                  "/srv/media/02.flac", "http://192.0.2.5:8000/stream.mp3?x=1",
                  "file:///srv/media/03.wav [Radio]"}));
    EXPECT_TRUE(parse_playlist("#EXTM3U\n\n# nothing\n", "/").empty());
    EXPECT_TRUE(is_playlist_name("a.M3U8"));
    EXPECT_TRUE(is_playlist_name("list.m3u"));
    // Without a dot, "m3u" is a whole file name and not an extension.
    EXPECT_FALSE(is_playlist_name("m3u"));
    EXPECT_FALSE(is_playlist_name("a.mp3"));
}

// Gives each test its own new directory and removes it with everything inside afterwards, so no
// test sees another's files.
class QueueFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so this has to be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/renderctl-queue-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::string command = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before build_queue reads it. The parent folder must exist already, as opening a stream
    // creates none and a failure is not reported here.
    void write(const std::string &name, const std::string &text) {
        std::ofstream(dir_ + "/" + name) << text;
    }
    std::string dir_;
};

TEST_F(QueueFiles, ArgumentsFoldersAndPlaylistsInOrder) {
    ASSERT_EQ(mkdir((dir_ + "/album").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir_ + "/album/sub").c_str(), 0700), 0);
    // Written out of order on purpose: 01.wav must still come first in the queue.
    write("album/02.mp3", "x");
    write("album/01.wav", "x");
    write("album/cover.txt", "x");
    write("album/.hidden.mp3", "x");
    write("album/sub/03.mp3", "x");
    write("list.m3u", "#EXTINF:1,First\nalbum/01.wav\ninner.m3u\nhttp://192.0.2.9/a.mp3\n");
    write("empty.m3u8", "#EXTM3U\n");
    ASSERT_EQ(mkdir((dir_ + "/nothing").c_str(), 0700), 0);
    const QueueBuild b = build_queue({dir_ + "/album", dir_ + "/list.m3u", "http://192.0.2.1/x.mp3",
                                      dir_ + "/empty.m3u8", dir_ + "/nothing", dir_ + "/gone.m3u"});
    // The folder yields its audio files sorted by name; the text file, the hidden file and the
    // subfolder's content are left out without a warning. 01.wav appears twice because duplicates
    // are kept, and its title comes with the playlist's entry, not the folder's.
    EXPECT_EQ(sources(b.entries),
              (std::vector<std::string>{dir_ + "/album/01.wav", dir_ + "/album/02.mp3",
                                        dir_ + "/album/01.wav [First]", "http://192.0.2.9/a.mp3",
                                        "http://192.0.2.1/x.mp3"}));
    EXPECT_EQ(b.warnings.size(), 4u);  // nested playlist, empty playlist, empty folder, unreadable
    EXPECT_TRUE(b.error.empty());
    // The error is set when no entry is left at all. Above, four arguments or lines failed too,
    // but five entries remained, so those were warnings.
    EXPECT_EQ(build_queue({dir_ + "/nothing"}).error, "nothing to play");
}

// Only the first MiB of a playlist is read, and saying so needs the byte
// past it.
TEST_F(QueueFiles, PlaylistPastItsLimitIsReadFromItsStart) {
    // The loop value serves twice: as the number of bytes past the limit and as the number of
    // warnings expected. Exactly at the limit gives 0, one byte more gives 1.
    for (const size_t extra : {size_t(0), size_t(1)}) {
        SCOPED_TRACE(extra);
        std::string text = "first.mp3\n#";
        // The padding continues the comment begun after first.mp3, so the playlist holds one entry
        // however long it grows.
        text.resize(kMaxPlaylistBytes + extra, '#');
        write("big.m3u", text);
        const QueueBuild b = build_queue({dir_ + "/big.m3u"});
        EXPECT_EQ(sources(b.entries), (std::vector<std::string>{dir_ + "/first.mp3"}));
        EXPECT_EQ(b.warnings.size(), extra);
    }
}

TEST(QueueOrderTest, WalkWithAndWithoutRepeat) {
    QueueOrder once(3, false), looped(3, true);
    EXPECT_EQ(once.after(0), std::optional<uint64_t>(1));
    EXPECT_EQ(once.after(2), std::nullopt);
    // Repeat goes on into the next round, which starts with the first track.
    EXPECT_EQ(looped.after(2), std::optional<uint64_t>(3));
    EXPECT_EQ(looped.entry(3), 0u);
    EXPECT_EQ(once.before(0), 0u);
    EXPECT_EQ(looped.before(0), 2u);
    EXPECT_EQ(once.before(2), 1u);
    EXPECT_EQ(QueueOrder(0, true).after(0), std::nullopt);
}

// Each round of a shuffled repeat is a new order of every track, and no
// track plays twice in a row where one round turns into the next.
TEST(QueueOrderTest, ShuffledRepeatDrawsEachRoundAnew) {
    for (size_t size : {2u, 3u, 7u}) {
        for (uint64_t seed = 1; seed <= 40; ++seed) {
            QueueOrder order(size, true, true, seed);
            std::vector<std::vector<size_t>> rounds(6);
            for (uint64_t p = 0; p < 6 * size; ++p) rounds[p / size].push_back(order.entry(p));
            bool some_round_differs = false;
            for (size_t r = 0; r < rounds.size(); ++r) {
                std::vector<size_t> sorted = rounds[r];
                std::sort(sorted.begin(), sorted.end());
                for (size_t i = 0; i < size; ++i) ASSERT_EQ(sorted[i], i) << "round " << r;
                if (r > 0) {
                    EXPECT_NE(rounds[r].front(), rounds[r - 1].back())
                        << "size " << size << " seed " << seed << " round " << r;
                    some_round_differs = some_round_differs || rounds[r] != rounds[0];
                }
            }
            if (size > 2) {
                EXPECT_TRUE(some_round_differs) << "size " << size << " seed " << seed;
            }
        }
    }
    // Walking back over a round that was dropped gives the same tracks.
    QueueOrder order(4, true, true, 9);
    std::vector<size_t> first;
    for (uint64_t p = 0; p < 4; ++p) first.push_back(order.entry(p));
    for (uint64_t p = 4; p < 40; ++p) order.entry(p);
    for (uint64_t p = 0; p < 4; ++p) EXPECT_EQ(order.entry(p), first[p]);
}

TEST(QueueOrderTest, ShuffleKeepsEveryEntryAndDependsOnTheSeed) {
    std::vector<QueueEntry> entries;
    for (int i = 0; i < 20; ++i) entries.push_back({"t" + std::to_string(i), ""});
    std::vector<QueueEntry> a = entries, b = entries, c = entries;
    shuffle_queue(a, 1);
    shuffle_queue(b, 1);
    shuffle_queue(c, 2);
    EXPECT_EQ(sources(a), sources(b));
    // The seeds are fixed, so these inequalities give the same result on each run with the same
    // shuffle code.
    EXPECT_NE(sources(a), sources(c));
    EXPECT_NE(sources(a), sources(entries));
    std::vector<std::string> sorted = sources(a);
    // Sorting both sides shows that nothing was lost or doubled. The order is textual, t10 before
    // t2, which does no harm as both lists are sorted alike.
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> original = sources(entries);
    std::sort(original.begin(), original.end());
    EXPECT_EQ(sorted, original);
}

// A title wins over the source; otherwise the last path component is used, and a URL first loses
// its query and fragment.
TEST(QueueList, EntryLabels) {
    EXPECT_EQ(entry_label({"/srv/a/01 Boxer.mp3", ""}), "01 Boxer.mp3");
    EXPECT_EQ(entry_label({"/srv/a/x.mp3", "The Boxer"}), "The Boxer");
    EXPECT_EQ(entry_label({"http://192.0.2.1/m/x.mp3?sid=1#t", ""}), "x.mp3");
}

TEST(PlayerKeys, BytesOfATerminal) {
    struct Row {
        std::string bytes;
        std::vector<PlayerKey> keys;
        std::string left;
    };
    using K = PlayerKey;
    const std::vector<Row> rows = {
        {" nNpq+-=",
         {K::PauseResume, K::Next, K::Next, K::Previous, K::Quit, K::VolumeUp, K::VolumeDown,
          K::VolumeUp},
         ""},
        {"\x1b[C\x1b[D\x1bOC\x1bOD",
         {K::SeekForward, K::SeekBack, K::SeekForward, K::SeekBack},
         ""},
        {"\x1b[", {}, "\x1b["},  // the rest comes later
        {"\x1b", {}, "\x1b"},
        {"\x1b[A\x1b[1;5Cq", {K::Quit}, ""},  // up and Ctrl-right mean nothing
        {"xyz\x1b[15~n", {K::Next}, ""},      // F5 dropped whole
        {"\x1b[111111111111", {}, ""},        // too long: noise
        {"?h", {K::Help, K::Help}, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.bytes);
        std::string pending = row.bytes;
        std::vector<PlayerKey> got;
        for (PlayerKey k = take_key(pending); k != K::None; k = take_key(pending)) got.push_back(k);
        EXPECT_EQ(got, row.keys);
        EXPECT_EQ(pending, row.left);
    }
    // A sequence split over two reads.
    std::string pending = "\x1b[";
    EXPECT_EQ(take_key(pending), K::None);
    pending += "C";
    EXPECT_EQ(take_key(pending), K::SeekForward);
}

}  // namespace
