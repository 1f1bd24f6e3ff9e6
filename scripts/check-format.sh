#!/usr/bin/env bash
# Checks that the lines a change adds or alters follow .clang-format. Only
# those lines are looked at: existing code keeps the layout it has.
# The change is the difference between the working tree and the merge base
# with main (on main itself: the previous commit); FORMAT_BASE=<commit>
# compares with another commit. Prints the layout clang-format wants and
# fails when any changed line differs from it.
set -euo pipefail
cd "$(dirname "$0")/.."
FORMAT_DIFF=${CLANG_FORMAT_DIFF:-clang-format-diff-14}
if ! command -v "$FORMAT_DIFF" > /dev/null; then
  echo "check-format: $FORMAT_DIFF not found (Debian package clang-format-14)" >&2
  exit 1
fi
if [ -n "${FORMAT_BASE:-}" ]; then
  base=$FORMAT_BASE
elif git rev-parse -q --verify main > /dev/null &&
     [ "$(git rev-parse HEAD)" != "$(git rev-parse main)" ]; then
  base=$(git merge-base HEAD main)
elif git rev-parse -q --verify HEAD~1 > /dev/null; then
  base=$(git rev-parse HEAD~1)
else
  echo "check-format: no earlier commit to compare with"
  exit 0
fi
# A hunk that only removes lines has nothing to check; its header is dropped,
# since clang-format-diff would take it for the line next to the removal.
out=$(git diff -U0 --no-color "$base" -- '*.cpp' '*.h' '*.cc' '*.hpp' |
      sed -E '/^@@ [^@]* \+[0-9]+,0 @@/d' |
      "$FORMAT_DIFF" -p1 -binary "${CLANG_FORMAT:-clang-format-14}")
if [ -n "$out" ]; then
  echo "$out"
  echo "check-format: changed lines differ from .clang-format (see above; compared with ${base:0:12})" >&2
  exit 1
fi
echo "check-format: changed lines follow .clang-format (compared with ${base:0:12})"
