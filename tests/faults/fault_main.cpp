/*
 * main() of the fault tests. Running tests opens SSDP and HTTP sockets, so
 * the binary first makes sure it stands in a network namespace of its own:
 * if not, it runs itself again through tests/netns/run-in-netns.sh. Only
 * listing the tests (test discovery) runs where it is started.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim_netns_guard.h"

#ifndef RCFAULT_NETNS_WRAPPER
#error "RCFAULT_NETNS_WRAPPER names tests/netns/run-in-netns.sh"
#endif

namespace {

bool only_listing(int argc, char **argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return true;
    return false;
}

}  // namespace

int main(int argc, char **argv) {
    if (!only_listing(argc, argv)) {
        std::string why;
        if (!rcsim::in_private_netns(&why)) {
            if (std::getenv("RCFAULT_REEXECUTED")) {
                std::fprintf(stderr, "fault tests: still not in a private namespace: %s\n",
                             why.c_str());
                return 3;
            }
            setenv("RCFAULT_REEXECUTED", "1", 1);
            std::vector<char *> args;
            args.push_back(const_cast<char *>(RCFAULT_NETNS_WRAPPER));
            char self[4096];
            const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
            if (n <= 0) return 3;
            self[n] = '\0';
            args.push_back(self);
            for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
            args.push_back(nullptr);
            execv(RCFAULT_NETNS_WRAPPER, args.data());
            std::perror("fault tests: cannot run " RCFAULT_NETNS_WRAPPER);
            return 3;
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
