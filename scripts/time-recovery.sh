#!/usr/bin/env bash
# Times the recovery of a whole NTFS or exFAT volume of 100,000 files (a fifth
# of them deleted) by `torvane_e2e basic` and, when it is installed, by the
# Sleuth Kit's `tsk_recover -e`, in the same run, and prints both times and
# how many of the files each saved byte for byte.
# Not a test: a measurement to run by hand (needs root for the mount: mkntfs
# and ntfs-3g, or mkfs.exfat and exfat-fuse on a loop device; tsk_recover is
# optional).
#   scripts/time-recovery.sh [ntfs|exfat] [BUILD_DIR] [FILES]
set -euo pipefail
FS=${1:-ntfs}
BUILD=${2:-build}
FILES=${3:-100000}
E2E="$BUILD/tests/e2e/torvane_e2e"
case "$FS" in
  ntfs) tools=(mkntfs ntfs-3g); package=ntfs-3g ;;
  exfat) tools=(mkfs.exfat mount.exfat-fuse losetup); package="exfatprogs exfat-fuse" ;;
  *) echo "file system: ntfs or exfat" >&2; exit 2 ;;
esac
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "needs $tool (apt-get install $package)" >&2; exit 1; }
done
[ -x "$E2E" ] || { echo "build $E2E first" >&2; exit 1; }

WORK=$(mktemp -d)
MNT="$WORK/mnt"
IMG="$WORK/$FS.img"
LOOP=""
cleanup() {
  mountpoint -q "$MNT" 2>/dev/null && umount "$MNT"
  [ -n "$LOOP" ] && losetup -d "$LOOP"
  rm -rf "$WORK"
}
trap cleanup EXIT

# A 4 GiB volume with 4 KiB clusters: FILES files of 1 to 16 KiB in FILES/40
# folders two levels deep, every fifth file deleted again.
truncate -s 4G "$IMG"
mkdir -p "$MNT"
if [ "$FS" = ntfs ]; then
  mkntfs -F -Q -q -c 4096 -L timing "$IMG"
  ntfs-3g -o big_writes "$IMG" "$MNT"
else
  mkfs.exfat -c 4096 -L timing "$IMG" >/dev/null
  LOOP=$(losetup -f --show "$IMG")
  mount.exfat-fuse "$LOOP" "$MNT" >/dev/null
fi
echo "making $FILES files on $FS ..."
python3 - "$MNT" "$FILES" <<'PY'
import os, sys
root, files = sys.argv[1], int(sys.argv[2])
folders = max(1, files // 40)
payload = bytes(range(256)) * 64
doomed = []
for d in range(folders):
    path = os.path.join(root, "group%03d" % (d % 50), "folder%05d" % d)
    os.makedirs(path, exist_ok=True)
for i in range(files):
    d = i % folders
    name = os.path.join(root, "group%03d" % (d % 50), "folder%05d" % d, "file%06d.dat" % i)
    with open(name, "wb") as f:
        f.write(payload[: 1024 * (1 + i % 16)])
    if i % 5 == 4:
        doomed.append(name)
for name in doomed:
    os.remove(name)
PY
umount "$MNT"
[ -n "$LOOP" ] && { losetup -d "$LOOP"; LOOP=""; }
sync

elapsed() { local t0 t1; t0=$(date +%s.%N); "$@" >/dev/null 2>&1 || true; t1=$(date +%s.%N); echo "$t1 - $t0" | bc; }
# Files under OUT named fileNNNNNN.dat that hold what was written to that file.
whole() {
  python3 - "$1" "$FILES" <<'PY'
import os, re, sys
out, files = sys.argv[1], int(sys.argv[2])
payload = bytes(range(256)) * 64
seen = set()
for folder, _, names in os.walk(out):
    for n in names:
        m = re.fullmatch(r"file(\d{6})\.dat", n)
        if not m or int(m.group(1)) >= files:
            continue
        i = int(m.group(1))
        with open(os.path.join(folder, n), "rb") as f:
            if f.read() == payload[: 1024 * (1 + i % 16)]:
                seen.add(i)
print(len(seen))
PY
}

t=$(elapsed "$E2E" basic --image "$IMG" --out "$WORK/torvane")
echo "torvane_e2e basic: $t s, $(find "$WORK/torvane" -type f | wc -l) files, $(whole "$WORK/torvane") of $FILES whole"
if command -v tsk_recover >/dev/null; then
  t=$(elapsed tsk_recover -e "$IMG" "$WORK/tsk")
  echo "tsk_recover -e:    $t s, $(find "$WORK/tsk" -type f | wc -l) files, $(whole "$WORK/tsk") of $FILES whole"
else
  echo "tsk_recover -e:    not installed (apt-get install sleuthkit)"
fi
