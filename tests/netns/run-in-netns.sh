#!/usr/bin/env bash
# Runs a command inside a fresh, private network namespace (and a private PID
# namespace, so nothing started inside can outlive the command).
#
#   run-in-netns.sh [--veth] CMD [ARGS...]
#
# Inside: lo is up with multicast on and a route for 239.0.0.0/8, so SSDP
# stays on loopback. With --veth a pair vA (192.0.2.1/24) / vB
# (192.0.2.2/24) is created, both ends up with multicast on and IPv6
# duplicate address detection off (otherwise a freshly created link refuses
# binds for seconds); the multicast route then points at vA. The pair exists
# only inside the namespace and is gone with it. Nothing here can reach the
# machine's real interfaces.
#
# Root uses `unshare -n`; anyone else `unshare -rn` (a user namespace).
# The exit status is the command's.
set -euo pipefail

veth=0
if [ "${1:-}" = "--veth" ]; then veth=1; shift; fi
if [ $# -eq 0 ]; then
  echo "usage: $0 [--veth] CMD [ARGS...]" >&2
  exit 2
fi

if [ "${RUN_IN_NETNS_INNER:-}" != "1" ]; then
  self=$(readlink -f "$0")
  userns=()
  [ "$(id -u)" -eq 0 ] || userns=(--map-root-user)
  args=()
  [ $veth -eq 1 ] && args+=(--veth)
  # --kill-child: the namespace's init dies with unshare, and with it every
  # process left inside.
  exec env RUN_IN_NETNS_INNER=1 unshare "${userns[@]}" --net --pid --fork \
    --kill-child --mount-proc "$self" "${args[@]}" "$@"
fi

unset RUN_IN_NETNS_INNER

# Refuse to go on unless this really is a new namespace: the only links may
# be lo (and, with --veth, the pair made below).
links=$(ip -o link show | awk -F': ' '{print $2}' | sed 's/@.*//')
if [ "$links" != "lo" ]; then
  echo "run-in-netns: not in a fresh network namespace (links: $links)" >&2
  exit 3
fi

sysctl_set() { [ -w "/proc/sys/$1" ] && echo "$2" >"/proc/sys/$1" || true; }

ip link set lo up
ip link set lo multicast on
mcast_dev=lo
if [ $veth -eq 1 ]; then
  sysctl_set net/ipv6/conf/default/accept_dad 0
  sysctl_set net/ipv6/conf/all/accept_dad 0
  ip link add vA type veth peer name vB
  for dev in vA vB; do
    sysctl_set "net/ipv6/conf/$dev/accept_dad" 0
    ip link set "$dev" multicast on
  done
  ip addr add 192.0.2.1/24 dev vA
  ip addr add 192.0.2.2/24 dev vB
  ip link set vA up
  ip link set vB up
  mcast_dev=vA
fi
ip route add 239.0.0.0/8 dev "$mcast_dev"

# Run the command as a child (not exec): this shell is the namespace's init,
# and a child that ignores signals would otherwise hang the namespace.
# A background job's stdin would be /dev/null; hand it ours explicitly.
set +e
exec 3<&0
"$@" <&3 3<&- &
child=$!
exec 3<&-
trap 'kill -TERM $child 2>/dev/null' TERM INT
wait $child
status=$?
# wait returns early when a trapped signal arrives; collect the real status.
while kill -0 $child 2>/dev/null; do wait $child; status=$?; done
exit $status
