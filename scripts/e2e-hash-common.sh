# Sourced by scripts/e2e-tree-hashes.sh and scripts/e2e-deep-tree-hashes.sh:
# the build and fixtures they read, a scratch folder removed at exit, and
# `run MODE NAME ARGS...`, which runs `torvane_e2e MODE ARGS... --out DIR` and
# prints the summary line, the volumes the scan reported ("found: ...", Deep
# only), every saved file's path and SHA-256, and every folder created;
# `have IMAGE` and `fats_zeroed IMAGE KEEP` (a copy with both FATs zeroed).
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

have() { [ -f "$FIX/$1" ]; }

# A copy of fixture IMAGE with both FATs zeroed past their first KEEP bytes
# (the media and end cells; on FAT32 the root's cell too), as after a wipe.
fats_zeroed() {
  local image=$1 keep=$2
  local first size copy="$OUT/fats-zeroed-$image"
  first=$(sed -n 's/^first_fat_sector=//p' "$FIX/$image.geometry")
  size=$(sed -n 's/^fat_size=//p' "$FIX/$image.geometry")
  cp "$FIX/$image" "$copy"
  for fat in "$first" $((first + size)); do
    dd if=/dev/zero of="$copy" bs=512 count=$((size - 1)) seek=$((fat + 1)) conv=notrunc status=none
    dd if=/dev/zero of="$copy" bs=1 count=$((512 - keep)) seek=$((fat * 512 + keep)) conv=notrunc status=none
  done
  echo "$copy"
}
