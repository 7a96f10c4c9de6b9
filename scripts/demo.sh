#!/usr/bin/env bash
# The demo command: installs what is missing, builds renderctl, and runs
# `renderctl demo`, which makes its own network namespaces (nothing leaves
# the machine), starts gmediarender there and drives it through
# librendercli, printing every callback. Exits with the demo's status.
# Installs only the demo's packages (scripts/packages.txt, group [demo]) and
# builds without the test suites, in a build folder of its own.
#   JOBS   parallel build jobs (default: every core)
source "$(dirname "$0")/lib/common.sh"
scripts/install-deps.sh demo

build=$root/demo
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRENDERCLI_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target renderctl
exec "$build/tools/renderctl/renderctl" demo
