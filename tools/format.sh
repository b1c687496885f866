#!/usr/bin/env bash
# Formats every C and C++ file of the repository (tracked, or new and not ignored) with
# clang-format 14 and the root .clang-format.
#
#   bash tools/format.sh          rewrites the files in place
#   bash tools/format.sh --check  changes nothing; prints the diff formatting would make
#                                 and fails when there is one
#
# One version only: another major version lays some code out differently, and the check
# would then fail on a tree that is formatted.
set -euo pipefail
cd "$(dirname "$0")/.."

major=14
check=false
case "${1:-}" in
  "") ;;
  --check) check=true ;;
  *)
    echo "usage: bash tools/format.sh [--check]" >&2
    exit 2
    ;;
esac

formatter=""
for candidate in "clang-format-$major" clang-format; do
  if command -v "$candidate" >/dev/null; then
    formatter=$candidate
    break
  fi
done
if [ -z "$formatter" ]; then
  echo "format: clang-format $major is not installed (bash tools/setup.sh installs it)" >&2
  exit 2
fi
version=$("$formatter" --version)
found=$(sed -n 's/.*clang-format version \([0-9][0-9]*\)\..*/\1/p' <<<"$version")
if [ "$found" != "$major" ]; then
  echo "format: needs clang-format $major, but $formatter is \"$version\"" >&2
  exit 2
fi

files=()
while IFS= read -r -d '' file; do
  # A file deleted in the work tree but not yet in the index has nothing to format.
  if [ -f "$file" ]; then files+=("$file"); fi
done < <(git ls-files -z --cached --others --exclude-standard -- '*.c' '*.h' '*.cpp' '*.hpp')

if ((${#files[@]} == 0)); then
  exit 0
fi
if ! $check; then
  "$formatter" --style=file -i "${files[@]}"
  exit 0
fi

# One run over every file names those that would change (starting one clang-format per
# file costs more than the formatting); each of them then shows its diff.
report=$("$formatter" --style=file --dry-run "${files[@]}" 2>&1) || {
  echo "$report" >&2
  exit 2
}
mapfile -t unformatted < <(sed -n 's/^\(.*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' \
  <<<"$report" | sort -u)
for file in "${unformatted[@]}"; do
  "$formatter" --style=file "$file" | diff -u --label "a/$file" --label "b/$file" "$file" - || true
done
if ((${#unformatted[@]} > 0)); then
  echo "format: ${#unformatted[@]} file(s) above are not formatted; run bash tools/format.sh" >&2
  exit 1
fi
