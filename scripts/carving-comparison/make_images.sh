#!/usr/bin/env bash
# make_images.sh FILES OUT: writes OUT/fat32.img (FAT32, 4 KiB clusters, the
# files copied with mtools and deleted again), OUT/ntfs.img (NTFS, the files
# copied with ntfscp, then the volume quick-formatted again) and OUT/raw.img
# (random bytes with the files at sector boundaries, at odd offsets, and
# back to back with no slack; it ends with a file's last byte), with
# OUT/raw.plan listing where each file went.
set -euo pipefail
F=$1; O=$2
mkdir -p "$O"; rm -f "$O"/*.img
list=$(cd "$F" && ls | python3 -c "import sys,random; l=sys.stdin.read().split(); random.Random(4).shuffle(l); print(' '.join(l))")
mkfs.vfat -F 32 -s 8 -C "$O/fat32.img" 307200 >/dev/null
for f in $list; do mcopy -i "$O/fat32.img" "$F/$f" "::/$f"; done
for f in $list; do mdel -i "$O/fat32.img" "::/$f"; done
truncate -s 64M "$O/ntfs.img"
mkfs.ntfs -F -Q -q -c 4096 "$O/ntfs.img" 2>/dev/null
for f in $list; do ntfscp -q "$O/ntfs.img" "$F/$f" "/$f"; done
mkfs.ntfs -F -Q -q -c 4096 "$O/ntfs.img" 2>/dev/null
python3 - "$F" "$O" <<'PY'
import os, random, sys
F, O = sys.argv[1], sys.argv[2]
rnd = random.Random(9)
img = bytearray(rnd.randbytes(4096))
plan = []
def put(name, align):
    global img
    data = open(os.path.join(F, name), "rb").read()
    if align == "sector":
        img += bytes((-len(img)) % 512)
    elif align == "odd":
        img += bytes((-len(img)) % 512) + rnd.randbytes(137)
    plan.append((len(img), name))
    img += data
def slack():
    global img
    img += rnd.randbytes((-len(img)) % 512) + rnd.randbytes(512 * rnd.randrange(0, 4))
for n in ["cam0.jpg", "thumbaligned.jpg", "big.png", "photo.gif", "true.bmp", "report.pdf", "plain.zip", "song.mp3", "clip.mp4", "tone.wav", "music.flac", "notes.xz", "words.bz2"]:
    put(n, "sector"); slack()
for n in ["cam2.jpg", "small.png", "letter.docx", "older.mp3", "clip.avi"]:
    put(n, "odd"); slack()
put("blocks.xz", "sector")
for n in ["streams.bz2", "catalogue.xml"]:
    put(n, None)
slack()
for n in ["piped.flac", "notes.bz2"]:
    put(n, "sector"); slack()
put("cam3.jpg", "sector")
for n in ["anim.gif", "table.xlsx", "tone.ogg", "db.sqlite", "palette.bmp", "data.7z", "clip.mov", "cam1.jpg"]:
    put(n, None)
open(os.path.join(O, "raw.img"), "wb").write(img)
open(os.path.join(O, "raw.plan"), "w").write("".join(f"{o}\t{o % 512}\t{n}\n" for o, n in plan))
PY
