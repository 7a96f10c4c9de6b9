# Sourced by the test command, its stages and the other scripts of
# scripts/: strict mode, a message that names the failing command, and the
# settings they share.
#
#   JOBS                  parallel build jobs, and test jobs of the suites
#                         that run on the CPU (default: every core)
#   TEST_JOBS             cases at once in the native suites (default: three
#                         per JOBS: most cases wait on sockets, renderers and
#                         real timeouts, not on a core)
#   RENDERCLI_BUILD_ROOT  where build folders go (default: build/ in the tree)
#
# Sets rc_src (the source tree, also made the working directory), root (the
# build root), jobs, test_jobs and sudo (empty when already root).
set -euo pipefail
rc_name=$(basename "$0" .sh)
# Under set -e a failing check ends the script silently; say which one.
trap 'echo "$rc_name: failed (status $?) at line $LINENO: $BASH_COMMAND" >&2' ERR
rc_src=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$rc_src"
root=${RENDERCLI_BUILD_ROOT:-$rc_src/build}
jobs=${JOBS:-$(nproc)}
test_jobs=${TEST_JOBS:-$((jobs * 3))}
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
