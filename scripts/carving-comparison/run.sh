#!/usr/bin/env bash
# Carving comparison: real files on a FAT32, an NTFS and a raw image, carved
# by both searches (General and Thorough passes) and by photorec; prints per
# image and type how many files came out whole, overlong, truncated, damaged
# or missed.
#   scripts/carving-comparison/run.sh BUILD_DIR WORK_DIR
# Needs: imagemagick libimage-exiftool-perl ffmpeg ghostscript zip p7zip-full
# sqlite3 dosfstools mtools ntfs-3g testdisk (photorec; skipped when missing).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build=$(cd "$1" && pwd); work=$2
e2e="$build/tests/e2e/torvane_e2e"
mkdir -p "$work"; work=$(cd "$work" && pwd)
[ -d "$work/files" ] || python3 "$here/make_files.py" "$work/files" > /dev/null
[ -f "$work/img/raw.img" ] || bash "$here/make_images.sh" "$work/files" "$work/img"
for i in raw fat32 ntfs; do
  o="$work/ours/$i"; rm -rf "$o"; mkdir -p "$o"
  "$e2e" photo --image "$work/img/$i.img" --thorough --out "$o/photo" > /dev/null
  "$e2e" signature --image "$work/img/$i.img" --thorough --out "$o/signature" > /dev/null
  if command -v photorec > /dev/null && [ ! -d "$work/photorec/$i" ]; then
    mkdir -p "$work/photorec/$i"
    # Its log goes to the folder it runs in: keep it beside its output.
    (cd "$work/photorec/$i" && photorec /log /d "$work/photorec/$i/out" /cmd "$work/img/$i.img" \
      partition_none,options,mode_ext2,fileopt,everything,enable,search > /dev/null 2>&1) || true
  fi
  only=(); [ $i = raw ] && only=(env ONLY="$work/img/raw.plan")
  echo "== $i: ours"; "${only[@]}" python3 "$here/compare.py" "$work/files" "$o"
  if [ -d "$work/photorec/$i" ]; then
    echo "== $i: photorec"; "${only[@]}" python3 "$here/compare.py" "$work/files" "$work/photorec/$i"
  fi
done
