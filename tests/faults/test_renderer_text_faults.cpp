/*
 * Texts between the library and renderers that do things their own way.
 *
 * The sink protocol-info list of a renderer that never events it: Linkplay
 * firmware names every ConnectionManager property LastChange, with plain
 * values, so no SinkProtocolInfo event ever comes. A few seconds after the
 * subscription the list is asked for once with GetProtocolInfo and reaches
 * sink_protocol_info as the event would; a renderer that events the list
 * is never asked.
 *
 * Values the application gives reach the renderer as given: only the texts
 * the library escapes itself are unescaped on the way out.
 *
 * What the XML parser says about a renderer's odd description is for the
 * library's debug output, not for the application's standard error.
 *
 * A description with bytes after its root element (a home theatre sends
 * the end of an earlier buffer and a few NULs there,
 * data/bytes_after_root.bin) is read: the renderer is listed and answers.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "fault_harness.h"
#include "lan_peer.h"

namespace rcfault {
namespace {

class RendererTextFaults : public FaultTest {
protected:
    rcsim::Renderer &add_with(const std::string &name, bool linkplay, bool quirks) {
        rcsim::RendererOptions options;
        options.friendly_name = name;
        options.linkplay_eventing = linkplay;
        options.description_quirks = quirks;
        return add_renderer(options);
    }
};

TEST_F(RendererTextFaults, ListNeverEventedIsAskedForOnce) {
    rcsim::Renderer &linkplay = add_with("Linkplay-style Renderer", true, false);
    start_library(1500, false);
    std::optional<Call> sink = wait_call("sink", linkplay.udn(), 15000);
    ASSERT_TRUE(sink) << "no sink_protocol_info";
    ASSERT_EQ(sink->text.size(), 4u);
    EXPECT_EQ(sink->text[0].value_or(""), "SINK_PROTOCOL_INFO");
    EXPECT_NE(sink->text[1].value_or("").find("audio/mpeg"), std::string::npos);
    EXPECT_EQ(linkplay.invocations("GetProtocolInfo"), 1u);

    // The plain-valued LastChange itself went to the generic callback.
    bool lastchange = false;
    for (const Call &c : calls("event", linkplay.udn()))
        if (c.text.size() >= 2 && c.text[1].value_or("") == "LastChange" &&
            c.text[0].value_or("").find("ConnectionManager") != std::string::npos)
            lastchange = true;
    EXPECT_TRUE(lastchange);

    // Asked once only, however long the renderer stays.
    settle(4000);
    EXPECT_EQ(linkplay.invocations("GetProtocolInfo"), 1u);
    EXPECT_EQ(calls("sink", linkplay.udn()).size(), 1u);
}

TEST_F(RendererTextFaults, DescriptionWithBytesAfterItsRootIsListed) {
    rcsim::RendererOptions options;
    options.friendly_name = "Trailing Bytes Theatre";
    options.description_tail = data_text("bytes_after_root.bin", {});
    ASSERT_FALSE(options.description_tail.empty());
    rcsim::Renderer &theatre = add_renderer(options);
    start_library(1500, false);
    ASSERT_TRUE(wait_call("found", theatre.udn(), 10000)) << "the renderer was never listed";
    expect_serves(theatre);
}

TEST_F(RendererTextFaults, EventedListIsNotAskedFor) {
    rcsim::Renderer &renderer = add_renderer("Evented Renderer");
    start_library();
    settle(4000);
    EXPECT_EQ(renderer.invocations("GetProtocolInfo"), 0u);
    EXPECT_EQ(calls("sink", renderer.udn()).size(), 1u);
}

TEST_F(RendererTextFaults, ApplicationValuesReachTheRendererAsGiven) {
    rcsim::Renderer &renderer = add_renderer("Plain Renderer");
    start_library();
    const unsigned before = renderer.volume();
    // A character reference is no number: the renderer refuses it, where
    // an unescaped "44" would have been taken.
    ASSERT_EQ(rendercli_set_volume(next_owner(), renderer.udn().c_str(), "0", "&#52;&#52;", 71), 0);
    std::optional<Call> refused = wait_response(71, 5000);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->op, -RENDERCLI_OP_SET_VOLUME);
    EXPECT_EQ(refused->error, 402);
    EXPECT_EQ(renderer.volume(), before);

    ASSERT_EQ(rendercli_set_volume(next_owner(), renderer.udn().c_str(), "0", "44", 72), 0);
    std::optional<Call> taken = wait_response(72, 5000);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->op, RENDERCLI_OP_SET_VOLUME);
    EXPECT_EQ(renderer.volume(), 44u);
}

// Standard error goes to a file while it lives.
class captured_stderr {
public:
    captured_stderr() : path_(std::string(P_tmpdir) + "/rendercli-stderr-XXXXXX") {
        std::fflush(stderr);
        saved_ = dup(2);
        const int fd = mkstemp(path_.data());
        if (fd >= 0) {
            dup2(fd, 2);
            close(fd);
        }
    }
    ~captured_stderr() {
        release();
        unlink(path_.c_str());
    }
    std::string text() {
        release();
        std::ifstream in(path_);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

private:
    void release() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }
    std::string path_;
    int saved_ = -1;
};

TEST_F(RendererTextFaults, DescriptionWarningsStayOffStandardError) {
    rcsim::Renderer &renderer = add_with("Quirky Description", false, true);
    // The simulator has read its own description by now; what follows is
    // the library's reading of it.
    captured_stderr err;
    start_library();
    expect_serves(renderer);
    const std::string said = err.text();
    EXPECT_EQ(said.find("X_DLNADOC"), std::string::npos) << said;
    EXPECT_EQ(said.find("namespace"), std::string::npos) << said;
    EXPECT_EQ(said.find("pvns"), std::string::npos) << said;
}

}  // namespace
}  // namespace rcfault
