/*
 * Where the remote control's sockets may live, and their names: only a
 * directory that the user owns and nobody else may enter is used, and a
 * UDN from the network never makes a path of its own choosing.
 */
#include <gtest/gtest.h>

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "remote_control.h"

namespace renderctl {
namespace {

class RemoteDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/rc-remote-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        const char *old = g_getenv("XDG_RUNTIME_DIR");
        if (old) saved_ = old;
        had_ = old != nullptr;
    }
    void TearDown() override {
        if (had_)
            g_setenv("XDG_RUNTIME_DIR", saved_.c_str(), TRUE);
        else
            g_unsetenv("XDG_RUNTIME_DIR");
        std::string rm = "rm -rf '" + root_ + "'";
        EXPECT_EQ(std::system(rm.c_str()), 0);
    }
    std::string root_, saved_;
    bool had_ = false;
};

TEST_F(RemoteDirectory, CreatedPrivateInTheRuntimeDirectory) {
    g_setenv("XDG_RUNTIME_DIR", root_.c_str(), TRUE);
    std::string error;
    EXPECT_FALSE(remote_directory(false, error).has_value());  // not there yet
    const auto dir = remote_directory(true, error);
    ASSERT_TRUE(dir.has_value()) << error;
    EXPECT_EQ(*dir, root_ + "/renderctl");
    struct stat st {};
    ASSERT_EQ(stat(dir->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(remote_directory(false, error).has_value());
}

TEST_F(RemoteDirectory, RefusesWhatIsNotSafelyOurs) {
    g_setenv("XDG_RUNTIME_DIR", root_.c_str(), TRUE);
    const std::string dir = root_ + "/renderctl";
    std::string error;
    // Open to others.
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    EXPECT_FALSE(remote_directory(true, error).has_value());
    EXPECT_NE(error.find("only this user"), std::string::npos) << error;
    // A link to a private directory is still a link.
    ASSERT_EQ(rmdir(dir.c_str()), 0);
    const std::string elsewhere = root_ + "/elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), dir.c_str()), 0);
    EXPECT_FALSE(remote_directory(true, error).has_value());
    EXPECT_FALSE(private_directory(dir));
    EXPECT_TRUE(private_directory(elsewhere));
}

TEST_F(RemoteDirectory, RuntimeDirectoryOthersMayWriteIsPassedOver) {
    ASSERT_EQ(chmod(root_.c_str(), 0777), 0);
    g_setenv("XDG_RUNTIME_DIR", root_.c_str(), TRUE);
    std::string error;
    const auto dir = remote_directory(false, error);
    EXPECT_FALSE(dir && dir->rfind(root_, 0) == 0) << *dir;
    g_setenv("XDG_RUNTIME_DIR", "relative/path", TRUE);
    const auto relative = remote_directory(false, error);
    EXPECT_FALSE(relative && relative->rfind("relative", 0) == 0);
}

TEST(RemoteSocketName, OnlySafeBytesAndBounded) {
    struct Case {
        std::string udn, name;
    } cases[] = {
        {"uuid:5f3c-01ab", "uuid_5f3c-01ab.sock"},
        {"../../etc/passwd", "_.._.._etc_passwd.sock"},
        {".hidden", "_.hidden.sock"},
        {"", "_.sock"},
        {"a/b\nc d", "a_b_c_d.sock"},
    };
    for (const Case &c : cases) EXPECT_EQ(remote_socket_name(c.udn), c.name) << c.udn;
    EXPECT_EQ(remote_socket_name(std::string(500, 'x')), std::string(64, 'x') + ".sock");
}

}  // namespace
}  // namespace renderctl
