#!/usr/bin/env bash
# The benchmark command: builds in Release, runs every benchmark against its
# peer in the same run and prints one table (bench/report.py).
#
#   scripts/bench.sh [--quick] [--profile FILTER] [--only footprint]
#
#   core        bench_core: decoding, LastChange dispatch and composition
#               against GUPnP-AV, scaling by renderer count, tracked memory;
#               timed (repeated, interleaved), then once more under
#               G_SLICE=always-malloc for allocation counts that include
#               GLib's slices
#   end to end  bench_e2e against gmediarender (on a veth pair) and Rygel
#               (on lo), each in a private network namespace of its own made
#               by tests/netns/run-in-netns.sh: GetVolume through the
#               library, through GUPnP directly, as a raw SOAP POST and
#               through the control points users pick instead (bench/peers/:
#               Perl Net::UPnP, Node upnp-mediarenderer-client, Go goupnp);
#               the time to found; SetAVTransportURI+Play to PLAYING; CPU per
#               request; flat with the number of renderers: GetVolume
#               against gmediarender alone and beside 50 idle simulated
#               renderers the library holds and is subscribed to, runs of
#               each in alternation (round trip, CPU, loop turns per
#               command); renderctl watch's resident memory (RSS, PSS,
#               private dirty) with 1, 10, 64 and 128 simulated renderers
#               (the library admits 64 from one address: past that they
#               come from the other end of a veth pair)
#   hostile     bench_wire: a healthy simulated renderer's GetVolume round
#               trips and the main loop's longest stall, idle and while
#               another renderer answers four queries at a time with a
#               chunked reply whose trailer never ends (asked again at
#               once, and 100 ms after each ends)
#   ssdp        bench_ssdp: the SSDP client while one address floods it
#               with announcements and another device sends one every
#               20 ms: that device's announcements heard, the flood's
#               handed on, the client's CPU and the loop's longest stall
#   footprint   minimal control points doing the same job (discover,
#               subscribe to AVTransport and RenderingControl, GetVolume
#               to every renderer once a second) on librendercli, on GUPnP
#               directly, on libupnp, on Perl Net::UPnP and in plain C on
#               libc alone
#               (bench/footprint/), each alone in a namespace of its own
#               with gmediarender and 49 simulated renderers, and with
#               gmediarender alone: RSS, PSS, private dirty, threads,
#               renderers found, GetVolume errors; and the shared libraries
#               each brings beyond libc, libstdc++ and libgcc (amd64, and
#               armhf/arm64 where that architecture's libraries are
#               installed)
#
# The peers are installed here when missing: Net::UPnP, Go and goupnp from
# Debian (goupnp is built against the Debian sources with GO111MODULE=off,
# so no Go module is ever downloaded), the Node client from npm into
# $BENCH_BUILD_DIR/peers-node.
#
# --quick runs fewer repetitions and requests (a smoke run; its figures are
# rough). --profile FILTER runs callgrind on the core benchmarks matching
# FILTER instead and prints the functions that cost the most instructions.
# --only footprint runs that section alone and prints its table.
#
# Release here means -O2 -DNDEBUG, the level Debian builds the peer
# libraries with. BENCH_BUILD_DIR (default build/bench) and BENCH_RESULTS
# (default $BENCH_BUILD_DIR/results) say where things go. No socket is ever
# opened outside a private namespace; every run is bounded by `timeout`.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
profile=""
only=""
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --profile) shift; profile=${1:?--profile needs a filter} ;;
    --only) shift; only=${1:?--only needs a section}; [ "$only" = footprint ] || { echo "$0: --only takes footprint" >&2; exit 2; } ;;
    *) echo "usage: $0 [--quick] [--profile FILTER] [--only footprint]" >&2; exit 2 ;;
  esac
  shift
done

scripts/install-deps.sh tests bench

# The benchmark's own peers; only the benchmark needs them.
# Node and npm count as present whoever packaged them.
bench_packages=(libnet-upnp-perl golang-go golang-github-huin-goupnp-dev)
[ "$only" = footprint ] && bench_packages=(libnet-upnp-perl)
missing=()
for p in "${bench_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "$only" != footprint ]; then
  command -v node >/dev/null || missing+=(nodejs)
  command -v npm >/dev/null || missing+=(npm)
fi
if [ ${#missing[@]} -gt 0 ]; then
  apt_get=(apt-get); [ "$(id -u)" -eq 0 ] || apt_get=(sudo apt-get)
  DEBIAN_FRONTEND=noninteractive "${apt_get[@]}" install -y "${missing[@]}"
fi

build=${BENCH_BUILD_DIR:-build/bench}
results=${BENCH_RESULTS:-$build/results}
netns=tests/netns/run-in-netns.sh
jobs=${JOBS:-$(nproc)}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DRENDERCLI_BUILD_BENCH=ON >/dev/null
footprint_targets=(fp_rendercli fp_gupnp fp_libupnp fp_plainc rc_renderer_sim)
if [ "$only" = footprint ]; then
  targets=("${footprint_targets[@]}")
else
  targets=(bench_core bench_e2e bench_wire bench_ssdp renderctl "${footprint_targets[@]}")
fi
cmake --build "$build" -j"$jobs" --target "${targets[@]}" >/dev/null

core=$build/bench/bench_core
e2e=$build/bench/bench_e2e

node_peer=upnp-mediarenderer-client@1.4.0
if [ "$only" != footprint ] && [ ! -d "$build/peers-node/node_modules/upnp-mediarenderer-client" ]; then
  mkdir -p "$build/peers-node"
  timeout 300 npm install --prefix "$build/peers-node" --no-audit --no-fund "$node_peer" >/dev/null
fi
mkdir -p "$build/peers"
[ "$only" = footprint ] ||
GOPATH=/usr/share/gocode GO111MODULE=off GOPROXY=off GOFLAGS= GOCACHE="$(realpath -m "$build/peers/gocache")" \
  timeout 300 go build -o "$build/peers/goupnp_peer" bench/peers/goupnp_peer.go
peers=(--peer "netupnp=perl bench/peers/netupnp_peer.pl"
       --peer "node=node bench/peers/mediarenderer_client_peer.js"
       --peer "goupnp=$build/peers/goupnp_peer")
export NODE_PATH="$(realpath -m "$build/peers-node/node_modules")"

if [ -n "$profile" ]; then
  out=$(mktemp /tmp/rendercli-callgrind.XXXXXX)
  timeout 1800 valgrind --tool=callgrind --callgrind-out-file="$out" "$core" \
    --benchmark_filter="$profile" --benchmark_min_time=0.05 >/dev/null
  callgrind_annotate --inclusive=yes "$out" | head -60
  rm -f "$out"
  exit 0
fi

if [ $quick -eq 1 ]; then reps=2; min_time=0.05; requests=50; found_runs=2; plays=1
else reps=7; min_time=0.3; requests=500; found_runs=5; plays=5; fi
flat_pairs=$((quick ? 1 : 5))

mkdir -p "$results"
rm -f "$results"/*.json "$results"/*.jsonl "$results"/*.log

# Each footprint control point alone in a namespace of its own, with
# gmediarender and 49 simulated renderers and with gmediarender alone, one
# after another in this one run; then the libraries each one brings.
footprint() {
  local seconds=$((quick ? 15 : 30)) fp=$build/bench
  local -a cps=("rendercli $fp/fp_rendercli" "gupnp $fp/fp_gupnp" "libupnp $fp/fp_libupnp vA"
                "netupnp $(command -v perl) bench/footprint/fp_netupnp.pl 192.0.2.1"
                "plainc $fp/fp_plainc 192.0.2.1")
  local cp n
  echo "== footprint: each control point alone with 1 and 50 renderers" >&2
  for cp in "${cps[@]}"; do
    set -- $cp
    for n in 0 49; do
      timeout $((seconds + 120)) "$netns" --veth bench/footprint/measure.sh "$1" \
        "$build/tests/simulator/rc_renderer_sim" $n $seconds "${@:2}" \
        >>"$results/footprint.jsonl" 2>>"$results/footprint.log" || status=1
    done
    # The interpreter is the Perl stack's own part; a compiled program is not.
    local self=(); [ "$1" = netupnp ] && self=(--self)
    bench/footprint/closure.sh "${self[@]}" "$1" "$2" >>"$results/closure.jsonl" || status=1
  done
  # The library on the ARM targets: its cross-built file when there is one,
  # else the host's (the same DT_NEEDED); either way walked in that
  # architecture's library folders.
  local arch lib
  for arch in arm-linux-gnueabihf aarch64-linux-gnu; do
    lib=$build/librendercli.so.1
    case $arch in arm-*) [ -f build/cross-armhf-gupnp/librendercli.so.1 ] && lib=build/cross-armhf-gupnp/librendercli.so.1 ;;
                  *) [ -f build/cross-arm64-gupnp/librendercli.so.1 ] && lib=build/cross-arm64-gupnp/librendercli.so.1 ;; esac
    bench/footprint/closure.sh rendercli "$lib" $arch >>"$results/closure.jsonl" || status=1
  done
}

status=0
if [ "$only" = footprint ]; then
  footprint
  python3 bench/footprint_report.py "$results" || status=1
  [ $status -eq 0 ] || echo "some footprint run did not complete; logs in $results" >&2
  exit $status
fi
echo "{\"repetitions\": $reps, \"requests\": $requests, \"found_runs\": $found_runs}" >"$results/meta.json"

echo "== core benchmarks (timed)" >&2
timeout 3600 "$core" --benchmark_repetitions=$reps --benchmark_enable_random_interleaving=true \
  --benchmark_min_time=$min_time --benchmark_out="$results/core_time.json" \
  --benchmark_out_format=json >"$results/core_time.log" 2>&1
echo "== core benchmarks (allocation counts)" >&2
G_SLICE=always-malloc timeout 1800 "$core" --benchmark_filter='^(codec|scaling)/' \
  --benchmark_min_time=0.01 --benchmark_out="$results/core_counts.json" \
  --benchmark_out_format=json >"$results/core_counts.log" 2>&1

echo "== end to end: gmediarender" >&2
timeout 900 "$netns" --veth "$e2e" --renderer gmediarender --requests $requests \
  --found-runs $found_runs --plays $plays "${peers[@]}" >"$results/e2e_gmediarender.jsonl" 2>"$results/e2e_gmediarender.log" || status=1
echo "== end to end: rygel" >&2
timeout 900 "$netns" "$e2e" --renderer rygel --requests $requests \
  --found-runs $found_runs --plays $plays "${peers[@]}" >"$results/e2e_rygel.jsonl" 2>"$results/e2e_rygel.log" || status=1
echo "== end to end: 1 renderer vs 50 more, in alternation" >&2
for pair in $(seq "$flat_pairs"); do
  for n in 0 50; do
    timeout 300 "$netns" --veth "$e2e" --renderer gmediarender --requests $requests --found-runs 0 \
      --plays 0 --only rendercli --simulated $n --simulator "$build/tests/simulator/rc_renderer_sim" \
      --settle 5000 >>"$results/flat.jsonl" 2>>"$results/flat.log" || status=1
  done
done
echo "== a hostile renderer: endless chunked trailers beside a healthy renderer" >&2
wire_ms=$((quick ? 1000 : 4000))
for gap in 0 100; do
  timeout 300 "$netns" "$build/bench/bench_wire" --simulator "$build/tests/simulator/rc_renderer_sim" \
    --phase-ms $wire_ms --attack-gap-ms $gap >>"$results/wire.jsonl" 2>>"$results/wire.log" || status=1
done
echo "== the SSDP client under a flood from one address" >&2
ssdp_ms=$((quick ? 1000 : 3000))
timeout 120 "$netns" "$build/bench/bench_ssdp" --phase-ms $ssdp_ms \
  >>"$results/ssdp.jsonl" 2>>"$results/ssdp.log" || status=1
echo "== renderctl watch, resident memory" >&2
for n in 1 10 64 128; do
  timeout 600 "$netns" --veth "$e2e" --watch-rss --renderctl "$build/tools/renderctl/renderctl" \
    --simulator "$build/tests/simulator/rc_renderer_sim" --renderers $n \
    >>"$results/rss.jsonl" 2>>"$results/rss.log" || status=1
done

footprint

python3 bench/report.py "$results" || status=1
[ $status -eq 0 ] || echo "some benchmark did not complete; logs in $results" >&2
exit $status
