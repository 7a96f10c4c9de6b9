#!/usr/bin/env bash
# The shared libraries a control point brings beyond libc (with libm, libdl,
# libpthread, librt and the loader), libstdc++ and libgcc: their number and
# the size of the resolved files, as one JSON line.
#
#   closure.sh [--self] NAME BINARY        amd64 (the host): ldd; --self
#                                          counts BINARY too (an
#                                          interpreter that is the stack)
#   closure.sh NAME LIBRARY MULTIARCH      another Debian architecture
#                                          (arm-linux-gnueabihf, ...):
#                                          DT_NEEDED walked with readelf in
#                                          /usr/lib/MULTIARCH and /lib/MULTIARCH
#
# For another architecture the target's libraries must be installed (the
# packages of that architecture); when the first one is missing the line
# says {"missing": "FILE"}.
set -euo pipefail
self=0
if [ "${1:-}" = --self ]; then self=1; shift; fi
name=$1 file=$2 multiarch=${3:-}

base_libs='^(linux-vdso\.so|linux-gate\.so|ld-linux.*|libc\.so|libm\.so|libdl\.so|libpthread\.so|librt\.so|libstdc\+\+\.so|libgcc_s\.so)'

declare -A seen=()
resolved=()
if [ -z "$multiarch" ]; then
  while read -r lib path; do
    [[ $lib =~ $base_libs ]] && continue
    [ -n "$path" ] && resolved+=("$(readlink -f "$path")")
  done < <(ldd "$file" | awk '$2 == "=>" { print $1, $3 }')
  [ $self -eq 0 ] || resolved=("$(readlink -f "$file")" "${resolved[@]}")
  arch=$(dpkg --print-architecture)
else
  arch=$multiarch
  queue=("$file")
  while [ ${#queue[@]} -gt 0 ]; do
    current=${queue[0]}
    queue=("${queue[@]:1}")
    while read -r needed; do
      [[ $needed =~ $base_libs ]] && continue
      [ -n "${seen[$needed]:-}" ] && continue
      seen[$needed]=1
      path=""
      for d in "/usr/lib/$multiarch" "/lib/$multiarch"; do
        [ -e "$d/$needed" ] && { path=$(readlink -f "$d/$needed"); break; }
      done
      if [ -z "$path" ]; then
        printf '{"kind": "closure", "name": "%s", "arch": "%s", "missing": "%s"}\n' "$name" "$arch" "$needed"
        exit 0
      fi
      resolved+=("$path")
      queue+=("$path")
    done < <(readelf -d "$current" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  done
  # The library itself counts as part of what it brings.
  [[ $(basename "$file") =~ $base_libs ]] || resolved=("$(readlink -f "$file")" "${resolved[@]}")
fi

bytes=0
names=()
for f in "${resolved[@]}"; do
  bytes=$((bytes + $(stat -Lc %s "$f")))
  names+=("\"$(basename "$f")\"")
done
printf '{"kind": "closure", "name": "%s", "arch": "%s", "libraries": %d, "bytes": %d, "files": [%s]}\n' \
  "$name" "$arch" ${#resolved[@]} $bytes "$(IFS=,; echo "${names[*]}")"
