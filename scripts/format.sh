#!/usr/bin/env bash
# Formats the project's C and C++ files with clang-format 14 in the style of
# .clang-format.
#
#   scripts/format.sh           rewrites every file that differs
#   scripts/format.sh --check   lists the files that differ, changes
#                               nothing; exit status 1 when there are any
#
# The files are every .c, .cpp and .h under the folders below; none of them
# holds vendored or generated code (include/rendercli_version.h.in, a
# template, is left as it is). CLANG_FORMAT names another binary of
# version 14; other versions lay code out differently.
source "$(dirname "$0")/lib/common.sh"

folders=(bench examples fuzz include platform src tests tools)

check=0
case "${1:-}" in
  --check) check=1 ;;
  "") ;;
  *) echo "usage: scripts/format.sh [--check]" >&2; exit 2 ;;
esac

tool=${CLANG_FORMAT:-clang-format-14}
command -v "$tool" >/dev/null || { echo "format: no $tool (package clang-format-14)" >&2; exit 2; }
grep -q 'version 14\.' <<<"$("$tool" --version)" \
  || { echo "format: $tool is not clang-format 14: $("$tool" --version)" >&2; exit 2; }

mapfile -t files < <(find "${folders[@]}" -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) | sort)

if [ $check -eq 0 ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 16 -P "$jobs" "$tool" -i --style=file
  exit 0
fi

# Each file against its formatted text; the names of those that differ.
differ=$(printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "$jobs" sh -c \
  '"$0" --style=file "$1" | cmp -s - "$1" || echo "$1"' "$tool" | sort)
if [ -n "$differ" ]; then
  echo "$differ"
  echo "format: $(wc -l <<<"$differ") of ${#files[@]} files differ from .clang-format (scripts/format.sh rewrites them)" >&2
  exit 1
fi
echo "format: ${#files[@]} files as .clang-format lays them out"
