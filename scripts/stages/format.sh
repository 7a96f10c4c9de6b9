#!/usr/bin/env bash
# Stage: every C and C++ file is laid out as .clang-format says
# (scripts/format.sh --check); fails with the list of those that are not.
source "$(dirname "$0")/../lib/common.sh"
scripts/install-deps.sh tests
scripts/format.sh --check
