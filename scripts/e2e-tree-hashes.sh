#!/usr/bin/env bash
# Runs `torvane_e2e basic` on every fixture volume and disk partition and
# prints, per run, the summary line and every saved file's path and SHA-256.
# Two runs of this script (before and after a change) compare with diff.
#   scripts/e2e-tree-hashes.sh BUILD_DIR > hashes.txt
# E2E=path/to/torvane_e2e runs another build's program on BUILD_DIR's fixtures
# (scripts/e2e-hash-common.sh).
# scripts/e2e-deep-tree-hashes.sh does the same for Deep Search.
set -euo pipefail
source "$(dirname "$0")/e2e-hash-common.sh"
basic() { run basic "$@"; }
for img in fat16 fat32 fat32-cluster5 exfat ntfs ntfs-record-zero-lost ntfs-ext ntfs-ext-torn ntfs-reformatted \
           ntfs-mft-frag ntfs-mft-frag-record-zero-lost; do
  [ -f "$FIX/$img.img" ] && basic "$img" --image "$FIX/$img.img"
done
for disk in mbr gpt sample; do
  for p in 1 2 3 4 5 6 7 8; do
    if grep -q "	p$p/" "$FIX/$disk.img.manifest" 2>/dev/null; then
      basic "$disk-p$p" --image "$FIX/$disk.img" --partition "$p"
    fi
  done
done
# Both FATs zeroed: folders longer than one cluster are read on past their first.
have fat16.img && basic "fat16-fats-zeroed" --image "$(fats_zeroed fat16.img 4)"
have fat32.img && basic "fat32-fats-zeroed" --image "$(fats_zeroed fat32.img 12)"
have fat32-cluster5.img && basic "fat32-cluster5-fats-zeroed" --image "$(fats_zeroed fat32-cluster5.img 12)"
