/*
 * The queue player's decisions on a fake renderer and a clock of the
 * test's own: the walk through the list, the hand-over of the next track,
 * what ends a track (running out, an outside Stop, no progress, a refusal),
 * a renderer that stops answering, and what is sent when the queue ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "queue_machine.h"
#include "upnpapi_gupnp.h"

namespace renderctl {
namespace {

// Records what the machine sends and says; every command is accepted.
class FakeRenderer : public QueueRenderer {
public:
    bool prepare(const QueueEntry &entry, QueueTrack &track, std::string &why) override {
        if (entry.source.rfind("bad", 0) == 0) {
            why = "unreadable";
            return false;
        }
        track = QueueTrack{};
        track.url = "http://media/" + entry.source;
        track.title = entry.source;
        return true;
    }
    int set_uri(const QueueTrack &t, unsigned g) override { return sent("set_uri " + t.title, g); }
    int set_next_uri(const QueueTrack *t, unsigned g) override {
        return sent(t ? "set_next " + t->title : std::string("clear_next"), g);
    }
    int play(QueueStep step, unsigned g) override {
        return sent(step == QueueStep::Resume ? "resume" : "play", g);
    }
    int pause(unsigned g) override { return sent("pause", g); }
    int stop(unsigned g) override { return sent("stop", g); }
    int seek(long s, unsigned g) override { return sent("seek " + std::to_string(s), g); }
    int set_volume(int v, unsigned g) override { return sent("volume " + std::to_string(v), g); }
    int get_position(unsigned g) override { return sent("get_position", g); }
    void say(const std::string &line) override { lines.push_back(line); }
    void ended(int status) override { ended_with.push_back(status); }
    void settled() override { ++settled_count; }

    int sent(const std::string &what, unsigned g) {
        calls.push_back(what);
        generation = g;
        return 0;
    }
    // The calls since the last look, and forgets them.
    std::vector<std::string> take() {
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }
    bool said(const std::string &part) const {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string &l) { return l.find(part) != std::string::npos; });
    }

    std::vector<std::string> calls, lines;
    std::vector<int> ended_with;
    int settled_count = 0;
    unsigned generation = 0;  // of the latest call
};

using Calls = std::vector<std::string>;

std::vector<QueueEntry> entries(std::initializer_list<const char *> names) {
    std::vector<QueueEntry> out;
    for (const char *n : names) out.push_back({n, ""});
    return out;
}

class QueueMachineTest : public ::testing::Test {
protected:
    void make(std::vector<QueueEntry> list, QueueSettings settings = {}) {
        machine_.emplace(fake_, std::move(list), settings);
        machine_->begin(now_);
    }
    QueueMachine &m() { return *machine_; }
    // The current track's SetAVTransportURI and Play both succeed, and the
    // renderer says PLAYING.
    void starts() {
        m().done(QueueStep::SetUri, fake_.generation, 0, now_);
        m().done(QueueStep::Play, fake_.generation, 0, now_);
        m().state(RENDERCLI_APP_STATE_PLAYING, now_);
    }
    void runs_out() { m().state(RENDERCLI_APP_STATE_STOPPED, now_); }
    void pass(long long ms) {
        for (long long t = 0; t < ms; t += 1000) {
            now_ += 1000;
            m().tick(now_);
        }
    }

    FakeRenderer fake_;
    std::optional<QueueMachine> machine_;
    long long now_ = 1000000;
};

TEST_F(QueueMachineTest, PlaysEachTrackInOrderToTheEnd) {
    make(entries({"a", "b", "c"}));
    for (const char *name : {"a", "b", "c"}) {
        EXPECT_EQ(fake_.take(), Calls{std::string("set_uri ") + name});
        m().done(QueueStep::SetUri, fake_.generation, 0, now_);
        EXPECT_EQ(fake_.take(), Calls{"play"});
        m().done(QueueStep::Play, fake_.generation, 0, now_);
        m().state(RENDERCLI_APP_STATE_PLAYING, now_);
        runs_out();
    }
    EXPECT_TRUE(fake_.said("playing 3/3 c"));
    EXPECT_TRUE(fake_.said("finished: 3 of 3 tracks played"));
    EXPECT_EQ(fake_.ended_with, std::vector<int>{0});
    // Not gapless: nothing was handed over, so nothing is cleared; a track
    // that ran out needs no Stop.
    EXPECT_EQ(fake_.take(), Calls{});
    EXPECT_EQ(fake_.settled_count, 1);
}

// A media server's titles come from the network: what the queue says and
// its remote status show their control characters, never send them.
TEST_F(QueueMachineTest, TitlesReachTheTerminalSafe) {
    make({QueueEntry("a", "Evil\x1b]0;owned\x07\nforged line"), QueueEntry("b", "Fine & <ok>")});
    starts();
    runs_out();
    starts();
    runs_out();
    ASSERT_TRUE(fake_.said("playing 2/2 Fine & <ok>"));
    EXPECT_TRUE(fake_.said("playing 1/2 Evil\\x1B]0;owned\\x07\\x0Aforged line"));
    for (const std::string &line : fake_.lines)
        for (unsigned char c : line) EXPECT_FALSE(c < 0x20 || c == 0x7f) << line;
}

TEST_F(QueueMachineTest, GaplessHandsOverAndLeavesNoNextTrackBehind) {
    QueueSettings s;
    s.gapless = true;
    make(entries({"a", "b", "c"}), s);
    starts();
    EXPECT_EQ(fake_.take(), (Calls{"set_uri a", "play", "set_next b"}));
    // The renderer moved on by itself.
    m().next_track(true, now_);
    EXPECT_TRUE(fake_.said("playing 2/3 b"));
    EXPECT_EQ(fake_.take(), Calls{"set_next c"});
    // q while b plays and c is handed over: c must not be left on the
    // renderer, whose server goes with us.
    m().command(QueueCommand::Quit, now_);
    EXPECT_EQ(fake_.take(), (Calls{"clear_next", "stop"}));
    EXPECT_EQ(fake_.ended_with, std::vector<int>{0});
    EXPECT_EQ(fake_.settled_count, 0);
    const unsigned g = fake_.generation;
    m().done(QueueStep::ClearNext, g, 0, now_);
    EXPECT_EQ(fake_.settled_count, 0);
    m().done(QueueStep::Stop, g, 0, now_);
    EXPECT_EQ(fake_.settled_count, 1);
}

// Every way a queue ends on a renderer that still answers clears the next
// track when gapless; the ones that stop the renderer also send Stop.
TEST_F(QueueMachineTest, EveryEndClearsTheNextTrack) {
    struct Case {
        const char *name;
        void (*end)(QueueMachine &m, long long now);
        int status;
        Calls calls;
    };
    const Case cases[] = {
        {"quit",
         [](QueueMachine &m, long long now) { m.command(QueueCommand::Quit, now); },
         0,
         {"clear_next", "stop"}},
        {"interrupt",
         [](QueueMachine &m, long long) { m.interrupted(); },
         130,
         {"clear_next", "stop"}},
        {"time up",
         [](QueueMachine &m, long long) { m.quit("time is up"); },
         0,
         {"clear_next", "stop"}},
        {"outside stop",
         [](QueueMachine &m, long long now) {
             m.duration(30000);
             m.position(5000, now);
             m.state(RENDERCLI_APP_STATE_STOPPED, now + 1000);
         },
         0,
         {"clear_next"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake_ = FakeRenderer{};
        QueueSettings s;
        s.gapless = true;
        make(entries({"a", "b"}), s);
        starts();
        fake_.take();
        c.end(m(), now_);
        EXPECT_EQ(fake_.take(), c.calls);
        EXPECT_EQ(fake_.ended_with, std::vector<int>{c.status});
    }
}

// A Stop well before the end of the known duration is someone stopping the
// renderer: the queue stops too. Near the end, or with no duration, it is
// the track running out, and the next one starts.
TEST_F(QueueMachineTest, OutsideStopEndsTheQueueWhereTheEndOfATrackGoesOn) {
    struct Case {
        const char *name;
        long long duration_ms;  // 0: not known
        long long last_position_ms;
        long long stopped_after_ms;  // since that position, playing
        bool queue_stops;
    };
    const Case cases[] = {
        {"stopped at 10 s of 30", 30000, 9000, 1000, true},
        {"stopped between polls at 8 s of 30", 30000, 0, 8000, true},
        {"ran out: last poll 3 s before the end", 30000, 27000, 2500, false},
        {"ran out, no poll at all (2 s track)", 2000, 0, 2000, false},
        {"no duration known", 0, 9000, 1000, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake_ = FakeRenderer{};
        make(entries({"a", "b"}));
        starts();
        if (c.duration_ms) m().duration(c.duration_ms);
        m().position(c.last_position_ms, now_);
        now_ += c.stopped_after_ms;
        fake_.take();
        runs_out();
        if (c.queue_stops) {
            EXPECT_TRUE(fake_.said("stopped on the renderer"));
            EXPECT_EQ(fake_.ended_with, std::vector<int>{0});
            EXPECT_EQ(fake_.take(), Calls{});  // not stopped again, b not started
        } else {
            EXPECT_TRUE(fake_.ended_with.empty());
            EXPECT_EQ(fake_.take(), Calls{"set_uri b"});
        }
    }
}

// A URL that fails can leave the renderer PLAYING at 0:00:00 (or
// TRANSITIONING) for ever: skipped once the bound has passed.
TEST_F(QueueMachineTest, TrackWithoutProgressIsSkipped) {
    QueueSettings s;
    s.stall_ms = 10000;
    make(entries({"missing", "b"}), s);
    starts();
    m().position(0, now_);
    pass(9000);
    EXPECT_FALSE(fake_.said("skipped"));
    pass(1000);
    EXPECT_TRUE(fake_.said("skipped 1/2 missing: it made no progress in 10 s"));
    // Stopped first: a renderer stuck on a URL may take no other until then.
    const Calls calls = fake_.take();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(Calls(calls.end() - 2, calls.end()), (Calls{"stop", "set_uri b"}));
    // b moves: it plays on however long it runs.
    starts();
    m().position(1000, now_);
    pass(30000);
    EXPECT_EQ(std::count(fake_.lines.begin(), fake_.lines.end(),
                         "skipped 1/2 missing: it made no progress in 10 s"),
              1);
    EXPECT_FALSE(fake_.said("skipped 2/2"));
    EXPECT_TRUE(fake_.ended_with.empty());
}

TEST_F(QueueMachineTest, StallBoundSparesPausesAndRenderersWithoutPosition) {
    QueueSettings s;
    s.stall_ms = 10000;
    // Paused at the start for longer than the bound.
    make(entries({"a", "b"}), s);
    starts();
    m().position(0, now_);
    m().state(RENDERCLI_APP_STATE_PAUSED_PLAYBACK, now_);
    pass(30000);
    m().state(RENDERCLI_APP_STATE_PLAYING, now_);
    pass(5000);
    EXPECT_FALSE(fake_.said("skipped"));
    // PLAYING, and no position ever reported: trusted.
    fake_ = FakeRenderer{};
    make(entries({"a", "b"}), s);
    starts();
    pass(30000);
    EXPECT_FALSE(fake_.said("skipped"));
    // Started, but never PLAYING: skipped.
    fake_ = FakeRenderer{};
    make(entries({"a", "b"}), s);
    m().done(QueueStep::SetUri, fake_.generation, 0, now_);
    m().done(QueueStep::Play, fake_.generation, 0, now_);
    m().state(RENDERCLI_APP_STATE_TRANSITIONING, now_);
    pass(10000);
    EXPECT_TRUE(fake_.said("skipped 1/2 a"));
}

// Nothing in a repeated list progresses: the queue ends, it does not go
// round for ever.
TEST_F(QueueMachineTest, RepeatedListOfWhichNothingPlaysEnds) {
    QueueSettings s;
    s.stall_ms = 5000;
    s.repeat = true;
    make(entries({"x", "y"}), s);
    for (int i = 0; i < 2; ++i) {
        starts();
        m().position(0, now_);
        pass(5000);
    }
    EXPECT_TRUE(fake_.said("nothing in the list can be played"));
    EXPECT_EQ(fake_.ended_with, std::vector<int>{1});
}

TEST_F(QueueMachineTest, RefusedOrUnpreparedTracksAreSkipped) {
    make(entries({"a", "bad", "c"}));
    m().done(QueueStep::SetUri, fake_.generation, 714, now_);
    EXPECT_TRUE(fake_.said("skipped 1/3 a: the renderer refused it (714"));
    // "bad" cannot be prepared: skipped too, on to c.
    EXPECT_TRUE(fake_.said("skipped 2/3 bad: unreadable"));
    EXPECT_EQ(fake_.take(), (Calls{"set_uri a", "set_uri c"}));
    m().done(QueueStep::SetUri, fake_.generation, 716, now_);
    EXPECT_TRUE(fake_.said("nothing in the list can be played"));
    EXPECT_EQ(fake_.ended_with, std::vector<int>{1});
}

// A renderer that stops answering ends the queue at once for a command,
// and on the second failed position poll; one failed poll between good
// ones does not.
TEST_F(QueueMachineTest, RendererThatStopsAnsweringEndsTheQueue) {
    struct Case {
        const char *name;
        std::vector<std::pair<QueueStep, int>> outcomes;
        bool ends;
    };
    const Case cases[] = {
        {"Play refused by the network", {{QueueStep::Play, UPNPAPI_GUPNP_E_TRANSPORT}}, true},
        {"two polls without answer",
         {{QueueStep::Position, UPNPAPI_GUPNP_E_TRANSPORT},
          {QueueStep::Position, UPNPAPI_GUPNP_E_TIMEOUT}},
         true},
        {"a poll missed once",
         {{QueueStep::Position, UPNPAPI_GUPNP_E_TRANSPORT},
          {QueueStep::Position, 0},
          {QueueStep::Position, UPNPAPI_GUPNP_E_TRANSPORT}},
         false},
        {"the renderer's own error is an answer", {{QueueStep::Seek, 710}}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake_ = FakeRenderer{};
        make(entries({"a", "b"}));
        starts();
        fake_.take();
        for (const auto &o : c.outcomes) m().done(o.first, fake_.generation, o.second, now_);
        EXPECT_EQ(!fake_.ended_with.empty(), c.ends);
        if (c.ends) {
            EXPECT_EQ(fake_.ended_with, std::vector<int>{1});
            EXPECT_TRUE(fake_.said("does not answer"));
            EXPECT_FALSE(fake_.said("skipped"));
            EXPECT_EQ(fake_.take(), Calls{});  // nothing more sent to it
        }
    }
}

TEST_F(QueueMachineTest, LostRendererEndsWithoutCommands) {
    QueueSettings s;
    s.gapless = true;
    make(entries({"a", "b"}), s);
    starts();
    fake_.take();
    m().lost();
    EXPECT_EQ(fake_.ended_with, std::vector<int>{1});
    EXPECT_TRUE(fake_.said("went away; 1 of 2 tracks played"));
    EXPECT_EQ(fake_.take(), Calls{});
    EXPECT_EQ(fake_.settled_count, 1);
}

TEST_F(QueueMachineTest, NextAndPreviousAndOutcomesLeftBehind) {
    make(entries({"a", "b"}));
    starts();
    const unsigned first = fake_.generation;
    fake_.take();
    EXPECT_EQ(m().command(QueueCommand::Previous, now_), "");
    EXPECT_EQ(fake_.take(), Calls{"set_uri a"});  // the first stays the first
    EXPECT_EQ(m().command(QueueCommand::Next, now_), "");
    EXPECT_EQ(fake_.take(), Calls{"set_uri b"});
    // A late outcome for a track left behind changes nothing.
    m().done(QueueStep::SetUri, first, 0, now_);
    EXPECT_EQ(fake_.take(), Calls{});
    starts();
    EXPECT_EQ(m().command(QueueCommand::Next, now_), "at the end of the list");
    EXPECT_TRUE(fake_.ended_with.empty());
    EXPECT_EQ(m().current_label(), "2/2 b");
}

// With repeat and shuffle, each round plays every track once, and the
// order is drawn anew.
TEST_F(QueueMachineTest, ShuffledRepeatPlaysEveryTrackEachRound) {
    QueueSettings s;
    s.repeat = true;
    s.shuffle = true;
    s.seed = 7;
    make(entries({"a", "b", "c", "d"}), s);
    std::vector<std::string> played;
    for (int i = 0; i < 12; ++i) {
        played.push_back(m().current_label().substr(4));
        starts();
        runs_out();
    }
    for (size_t round = 0; round < 3; ++round) {
        std::vector<std::string> r(played.begin() + round * 4, played.begin() + round * 4 + 4);
        std::sort(r.begin(), r.end());
        EXPECT_EQ(r, (std::vector<std::string>{"a", "b", "c", "d"})) << "round " << round;
    }
    for (size_t i = 1; i < played.size(); ++i) EXPECT_NE(played[i], played[i - 1]) << i;
    EXPECT_NE(std::vector<std::string>(played.begin(), played.begin() + 4),
              std::vector<std::string>(played.begin() + 4, played.begin() + 8));
}

}  // namespace
}  // namespace renderctl
