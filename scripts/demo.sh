#!/usr/bin/env bash
# The demo command: installs what is missing, builds renderctl, and runs
# `renderctl demo`, which makes its own network namespaces (nothing leaves
# the machine), starts gmediarender there and drives it through
# librendercli, printing every callback. Exits with the demo's status.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

build=build/plain
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target renderctl
exec "$build/tools/renderctl/renderctl" demo
