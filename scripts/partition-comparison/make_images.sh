#!/usr/bin/env bash
# make_images.sh FIXTURES OUT: makes the further disks of the comparison in
# OUT/extra (FIXTURES holds the unpacked lost-partitions.tar.zst and
# 4k-sectors.tar.zst):
#   overlap.img   lost-mbr.img with its NTFS partition deleted and a new FAT16
#                 partition made over the deleted one's second half
#   disk4k.img    an MBR disk of 512-byte sectors holding the three volumes of
#                 4096-byte sectors (FAT16, NTFS, FAT32)
#   alltypes.img  an MBR disk with FAT12, FAT16, FAT32 primaries and exFAT,
#                 NTFS, ext4 logical drives
# Needs sfdisk, mkfs.fat, mkfs.exfat, mkntfs, mkfs.ext4 (no root).
set -euo pipefail
fix="$(cd "$1" && pwd)"
mkdir -p "$2/extra" && cd "$2/extra"
# overlap: lost-mbr with p2 (NTFS) deleted and a new FAT16 partition made over its second half
cp --sparse=always "$fix/lost-mbr.img" overlap.img
sfdisk -q --no-reread --no-tell-kernel overlap.img <<T
label: dos
unit: sectors
overlap.img1 : start=2048, size=69632, type=c
overlap.img2 : start=92160, size=20480, type=6
overlap.img3 : start=112640, size=32768, type=7
overlap.img4 : start=145408, size=32768, type=6
T
mkfs.fat -F 16 -n NEU --offset 92160 -h 92160 overlap.img 10240 >/dev/null
# 4k: three volumes made with 4096-byte sectors, on a disk of 512-byte sectors, MBR
truncate -s 0 disk4k.img; truncate -s $(( (2048 + 32768 + 32768 + 614400 + 2048) * 512 )) disk4k.img
dd if="$fix"/fat16-4k.img of=disk4k.img bs=512 seek=2048 conv=notrunc,sparse status=none
dd if="$fix"/ntfs-4k.img of=disk4k.img bs=512 seek=34816 conv=notrunc,sparse status=none
dd if="$fix"/fat32-4k.img of=disk4k.img bs=512 seek=67584 conv=notrunc,sparse status=none
sfdisk -q --no-reread --no-tell-kernel disk4k.img <<T
label: dos
unit: sectors
disk4k.img1 : start=2048, size=32768, type=6
disk4k.img2 : start=34816, size=32768, type=7
disk4k.img3 : start=67584, size=614400, type=c
T
# every type: FAT12, FAT16, FAT32, exFAT, NTFS, ext4 (1 MiB aligned), MBR
truncate -s 0 alltypes.img; truncate -s 200M alltypes.img
sfdisk -q --no-reread --no-tell-kernel alltypes.img <<T
label: dos
unit: sectors
alltypes.img1 : start=2048, size=8192, type=1
alltypes.img2 : start=10240, size=40960, type=6
alltypes.img3 : start=51200, size=73728, type=c
alltypes.img4 : start=124928, type=5
alltypes.img5 : start=126976, size=32768, type=7
alltypes.img6 : start=161792, size=40960, type=7
alltypes.img7 : start=204800, size=40960, type=83
T
mkfs.fat -F 12 -n F12 --offset 2048 -h 2048 alltypes.img 4096 >/dev/null
mkfs.fat -F 16 -n F16 --offset 10240 -h 10240 alltypes.img 20480 >/dev/null
mkfs.fat -F 32 -s 1 -n F32 --offset 51200 -h 51200 alltypes.img 36864 >/dev/null
for volume in "126976 32768 exfat" "161792 40960 ntfs" "204800 40960 ext4"; do
  set -- $volume; rm -f vol; truncate -s $(( $2 * 512 )) vol
  case $3 in
  exfat) mkfs.exfat -c 4K vol >/dev/null;;
  ntfs) mkntfs -f -F -q -s 512 -c 4096 -p $1 -H 255 -S 63 vol >/dev/null 2>&1;;
  ext4) mkfs.ext4 -q -F vol;;
  esac
  dd if=vol of=alltypes.img bs=512 seek=$1 conv=notrunc,sparse status=none
done
rm -f vol
