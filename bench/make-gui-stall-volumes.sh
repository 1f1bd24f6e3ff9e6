#!/usr/bin/env bash
# Makes the volumes bench_gui_stalls scans: a FAT32, an exFAT and an NTFS
# volume image, each made with the real tools and holding the same tree of
# FILES files (200,000 by default): folders D000, D001, ... of 1,000 files
# each and the largest folder, BIG, with a tenth of all files; every file is
# 64 bytes ("file NNNNNNN" and a filler). Images already there are kept.
#
# FAT32: mkfs.fat, then mcopy of a staging tree (mtools). exFAT: mkfs.exfat,
# written through exfat-fuse on a loop device. NTFS: mkntfs, written through
# ntfs-3g. Needs root (loop device, FUSE) and the Debian packages dosfstools
# mtools exfatprogs exfat-fuse ntfs-3g. The images are never committed.
#
# Usage: bench/make-gui-stall-volumes.sh WORK_DIR [FILES]
set -euo pipefail

work="${1:?usage: make-gui-stall-volumes.sh WORK_DIR [FILES]}"
files="${2:-200000}"
for tool in mkfs.fat mcopy mkfs.exfat mount.exfat-fuse mkntfs ntfs-3g losetup python3; do
    command -v "$tool" >/dev/null 2>&1 || { echo "make-gui-stall-volumes.sh: missing $tool" >&2; exit 1; }
done
mkdir -p "$work"
cd "$work"
export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8 TZ=UTC

# Writes the tree into $1 (a mounted volume or a staging folder).
fill() {
    python3 - "$1" "$files" <<'PY'
import os, sys
root, total = sys.argv[1], int(sys.argv[2])
big = total // 10
per = 1000
def write(folder, n):
    with open(os.path.join(folder, f"F{n:07d}.BIN"), "wb") as f:
        f.write((f"file {n:07d}\n".encode() + b"." * 64)[:64])
n = 0
folder = os.path.join(root, "BIG")
os.makedirs(folder, exist_ok=True)
for _ in range(big):
    write(folder, n); n += 1
d = 0
while n < total:
    folder = os.path.join(root, f"D{d:03d}")
    os.makedirs(folder, exist_ok=True)
    for _ in range(min(per, total - n)):
        write(folder, n); n += 1
    d += 1
PY
}

# About 600 bytes a file: a cluster of 512 bytes, its entries, its record.
size_mb=$(( files * 600 / 1048576 + 96 ))

if [ ! -f fat32.img ]; then
    rm -rf staging && mkdir staging
    fill staging
    truncate -s "${size_mb}M" fat32.img.part
    mkfs.fat -F 32 -s 1 -n STALLS fat32.img.part >/dev/null
    mcopy -s -i fat32.img.part staging/* ::
    rm -rf staging
    mv fat32.img.part fat32.img
fi

if [ ! -f exfat.img ]; then
    truncate -s "${size_mb}M" exfat.img.part
    mkfs.exfat -c 512 -L STALLS exfat.img.part >/dev/null
    loop=$(losetup --find --show exfat.img.part)
    mkdir -p mnt
    mount.exfat-fuse "$loop" mnt
    fill mnt
    umount mnt
    losetup -d "$loop"
    mv exfat.img.part exfat.img
fi

if [ ! -f ntfs.img ]; then
    truncate -s "$(( size_mb * 2 ))M" ntfs.img.part
    mkntfs -F -Q -q -L STALLS ntfs.img.part >/dev/null 2>&1
    mkdir -p mnt
    ntfs-3g ntfs.img.part mnt
    fill mnt
    umount mnt
    mv ntfs.img.part ntfs.img
fi
echo "volumes in $work"
