#!/usr/bin/env bash
# Lists the source files over 1,000 lines and the functions over 150 lines,
# so that growth shows at every CI run rather than at a review. It only
# lists; it never fails the build. Function extents come from Universal Ctags.
set -euo pipefail
cd "$(dirname "$0")/.."
FILE_LIMIT=${FILE_LIMIT:-1000}
FUNCTION_LIMIT=${FUNCTION_LIMIT:-150}

echo "Source files over $FILE_LIMIT lines:"
git ls-files src | grep -E '\.(cpp|h)$' | xargs wc -l | grep -v ' total$' |
  awk -v limit="$FILE_LIMIT" '$1 > limit { printf "  %6d  %s\n", $1, $2; n++ } END { if (!n) print "  none" }'

echo "Functions over $FUNCTION_LIMIT lines:"
if ! ctags --version 2> /dev/null | grep -q 'Universal Ctags'; then
  echo "  (Universal Ctags not found: Debian package universal-ctags)"
  exit 0
fi
git ls-files src | grep -E '\.cpp$' |
  ctags -L - --languages=C++ --kinds-C++=f --fields=+ne --sort=no -o - 2> /dev/null |
  awk -F '\t' -v limit="$FUNCTION_LIMIT" '
    {
      line = 0; end = 0
      for (i = 4; i <= NF; i++) {
        if ($i ~ /^line:/) line = substr($i, 6) + 0
        if ($i ~ /^end:/) end = substr($i, 5) + 0
      }
      if (line && end && end - line + 1 > limit) printf "  %6d  %s:%d  %s\n", end - line + 1, $2, line, $1
    }' | sort -rn | { out=$(cat); if [ -n "$out" ]; then echo "$out"; else echo "  none"; fi; }
