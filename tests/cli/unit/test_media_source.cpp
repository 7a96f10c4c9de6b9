/*
 * Telling a URL to pass on from a local file to serve.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "media_source.h"

using namespace renderctl;

// Checks how a source word is sorted into a URL passed on unchanged or a local file given by
// absolute path. Each test gets a fresh temporary directory with one empty file, whose name
// contains a space so that unescaping and path joining are exercised.
class Sources : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to be a writable array, because mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/renderctl-src-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        file = dir + "/a song.wav";
        FILE *f = std::fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    void TearDown() override {
        // The file goes first, since rmdir only removes an empty directory.
        std::remove(file.c_str());
        rmdir(dir.c_str());
    }
    std::string dir, file;
};

TEST_F(Sources, UrlsPassThroughUnchanged) {
    std::string error;
    for (const char *url :
         {"http://192.0.2.9/x.mp3?a=1&b=2", "HTTPS://host/stream", "rtsp://cam/1"}) {
        auto src = classify_source(url, error);
        ASSERT_TRUE(src) << url;
        EXPECT_FALSE(src->local) << url;
        EXPECT_EQ(src->location, url);
    }
}

TEST_F(Sources, FilesBecomeAbsolutePaths) {
    std::string error;
    auto plain = classify_source(file, error);
    ASSERT_TRUE(plain) << error;
    EXPECT_TRUE(plain->local);
    EXPECT_EQ(plain->location, file);

    // The %20 must be decoded to reach the file on disk.
    auto uri = classify_source("file://" + dir + "/a%20song.wav", error);
    ASSERT_TRUE(uri) << error;
    EXPECT_TRUE(uri->local);
    EXPECT_EQ(uri->location, file);

    // With a null buffer glibc allocates the result, hence the free below. The old directory is
    // restored before the result is checked, so a failure there cannot leave later tests in a
    // directory about to be removed.
    char *cwd = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    auto relative = classify_source("./a song.wav", error);
    ASSERT_EQ(chdir(cwd), 0);
    std::free(cwd);
    ASSERT_TRUE(relative) << error;
    EXPECT_EQ(relative->location, file);
}

TEST_F(Sources, WhatCannotBeServedIsAnError) {
    // A name that merely looks like a scheme is still a file name.
    for (const std::string &bad : {dir + "/missing.wav", dir, std::string("file://relative/x.wav"),
                                   std::string("1http://x"), std::string("")}) {
        std::string error;
        EXPECT_FALSE(classify_source(bad, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}
