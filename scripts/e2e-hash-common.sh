# Sourced by scripts/e2e-tree-hashes.sh and scripts/e2e-deep-tree-hashes.sh:
# the build and fixtures they read, a scratch folder removed at exit, and
# `run MODE NAME ARGS...`, which runs `torvane_e2e MODE ARGS... --out DIR` and
# prints the summary line, the volumes the scan reported ("found: ...", Deep
# only), every saved file's path and SHA-256, and every folder created.
# E2E=path/to/torvane_e2e runs another build's program on BUILD_DIR's fixtures.
BUILD=${1:-build}
E2E=${E2E:-"$BUILD/tests/e2e/torvane_e2e"}
FIX="$BUILD/fixtures"
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT

run() {
  local mode=$1 name=$2; shift 2
  local dir="$OUT/$name"
  echo "== $name"
  "$E2E" "$mode" "$@" --out "$dir" 2>"$OUT/$name.err" || echo "exit $?"
  grep -E '^found: ' "$OUT/$name.err" | sort || true
  if [ -d "$dir" ]; then
    (cd "$dir" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum)
    (cd "$dir" && find . -type d | sort)
  fi
}
