#!/usr/bin/env bash
# Installs the Debian packages of scripts/packages.txt that are not
# installed yet: those of the groups named, and always those of [demo]; with
# no group named, every group. Runs apt-get update once, and only when
# something is missing.
#
#   scripts/install-deps.sh                 everything
#   scripts/install-deps.sh demo            what the demo needs
#   scripts/install-deps.sh tests fuzz      the suites and the fuzz stage
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
list=$here/packages.txt
mapfile -t groups < <(sed -nE 's/^\[([a-z]+)\]$/\1/p' "$list")
if [ $# -gt 0 ]; then
  for g in "$@"; do
    grep -qx "$g" <<<"$(printf '%s\n' "${groups[@]}")" \
      || { echo "install-deps: no group '$g' (groups: ${groups[*]})" >&2; exit 2; }
  done
  groups=(demo "$@")
fi
mapfile -t wanted < <(awk -v want=" ${groups[*]} " '
  /^\[[a-z]+\]$/ { group = substr($0, 2, length($0) - 2); next }
  /^[[:space:]]*(#|$)/ { next }
  index(want, " " group " ") { print $1 }' "$list" | sort -u)
missing=()
for pkg in "${wanted[@]}"; do
  # One line per installed architecture (multiarch): any "installed" will do.
  dpkg-query -W -f='${db:Status-Status}\n' "$pkg" 2>/dev/null | grep -x installed >/dev/null \
    || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
