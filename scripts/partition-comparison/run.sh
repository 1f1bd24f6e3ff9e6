#!/usr/bin/env bash
# run.sh BUILD_DIR [NAME-PART]: the partition-search comparison with testdisk
# on the fixture disks of BUILD_DIR (see compare.py and make_images.sh).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "$1" && pwd)"; shift
out="$build/partition-comparison"
mkdir -p "$out/disks"
ln -sf "$build"/fixtures/lost-*.img "$build"/fixtures/lost-*.img.geometry "$out/disks/"
"$here/make_images.sh" "$build/fixtures" "$out/disks"
python3 "$here/compare.py" "$build/tests/e2e/torvane_e2e" "$out/disks" "$out/work" "$@"
