#!/usr/bin/env python3
"""Damaged copies of NTFS volumes, searched by torvane_e2e (Basic and Deep) and by The Sleuth
Kit's tsk_recover -e, and a table of how many files of each volume's manifest every run saved
byte for byte (a saved file counts when its name, or its name with the "_zq_N" a name conflict
adds, and its SHA-256 match a manifest entry with content, live or deleted).

The damage, each to a fresh copy of the volume: index blocks (INDX) zeroed; $MFT records 0-3
lost (only $MFTMirr keeps them); record 0 lost in the $MFT and in $MFTMirr; the boot sector
zeroed; the image cut at 50% and 75%; $Bitmap zeroed; every 5th record from 16 on torn (the
end of sector 0 or 1 changed, or sector 1 zeroed); every 3rd record from 24 on zeroed; the
boot sector and its backup zeroed; $MFT records 0-15 lost; those and $MFTMirr lost. Where the
$MFT's records lie comes from istat on the undamaged volume.

Usage: compare.py TORVANE_E2E IMAGE... (each IMAGE with IMAGE.manifest beside it)
  BEFORE=path/to/another/torvane_e2e adds a column for that program's Basic Search;
  ONLY="damage|damage" runs only the damage named.
Needs The Sleuth Kit (istat, tsk_recover).
"""
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

SECTOR = 512
FILL = bytes((i * 7 + 3) & 0xFF for i in range(1024))


def sha(b):
    return hashlib.sha256(b).hexdigest()


def load_manifest(path):
    out = []
    for line in open(path):
        if line.startswith("#") or not line.strip():
            continue
        state, _size, digest, name = line.rstrip("\n").split("\t")
        if state in ("live", "deleted", "fragmented") and digest != "-":
            out.append((digest, name.rsplit("/", 1)[1]))
    return out


def saved(folder):
    by_name = {}
    for root, _dirs, files in os.walk(folder):
        for f in files:
            try:
                digest = sha(open(os.path.join(root, f), "rb").read())
            except OSError:
                continue
            by_name.setdefault(re.sub(r"_zq_\d+(?=\.[^.]*$|$)", "", f), set()).add(digest)
    return by_name


def count(manifest, folder):
    if not os.path.isdir(folder):
        return 0
    by_name = saved(folder)
    return sum(1 for digest, leaf in manifest if digest in by_name.get(leaf, ()))


def clusters_of(image, record):
    out = subprocess.run(["istat", image, str(record)], capture_output=True, text=True).stdout
    part = out.split("Type: $DATA (128-", 1)
    clusters = []
    if len(part) == 2:
        for line in part[1].splitlines()[1:]:
            if line.startswith("Type:"):
                break
            clusters += [int(x) for x in line.split()]
    return clusters


def damages(path):
    img = bytearray(open(path, "rb").read())
    spc = img[13]
    mirr = struct.unpack_from("<Q", img, 56)[0]
    cs = spc * SECTOR
    mft = clusters_of(path, 0)
    records = len(mft) * cs // 1024

    def at(n):
        return mft[n * 1024 // cs] * cs + (n * 1024) % cs

    def copy(change):
        d = bytearray(img)
        change(d)
        return bytes(d)

    def each_record(d, first, step, change):
        for n in range(first, records, step):
            if d[at(n):at(n) + 4] == b"FILE":
                change(d, at(n))

    def zero_indx(d):
        for o in range(0, len(d), SECTOR):
            if d[o:o + 4] == b"INDX":
                d[o:o + 4096] = bytes(4096)

    def lose(d, numbers, mirror=False):
        for n in numbers:
            d[at(n):at(n) + 1024] = FILL
        if mirror:
            d[mirr * cs:mirr * cs + 4096] = bytes(4096)

    def lose_record_zero(d):
        lose(d, [0])
        d[mirr * cs:mirr * cs + 1024] = FILL

    def flip(offset):
        def change(d, o):
            d[o + offset] ^= 0xFF
        return change

    def zero_second_sector(d, o):
        d[o + 512:o + 1024] = bytes(512)

    def zero_record(d, o):
        d[o:o + 1024] = bytes(1024)

    def zero_boot(d, backup=False):
        d[0:SECTOR] = bytes(SECTOR)
        if backup:
            d[len(d) - SECTOR:] = bytes(SECTOR)

    def zero_bitmap(d):
        for c in clusters_of(path, 6):
            d[c * cs:(c + 1) * cs] = bytes(cs)

    yield "intact", bytes(img)
    yield "index blocks zeroed", copy(zero_indx)
    yield "$MFT records 0-3 lost ($MFTMirr only)", copy(lambda d: lose(d, range(4)))
    yield "record 0 lost in $MFT and $MFTMirr", copy(lose_record_zero)
    yield "boot sector zeroed", copy(zero_boot)
    yield "image cut at 50%", bytes(img[:len(img) // 2])
    yield "image cut at 75%", bytes(img[:len(img) * 3 // 4])
    yield "$Bitmap zeroed", copy(zero_bitmap)
    yield "every 5th record torn (sector 0)", copy(lambda d: each_record(d, 16, 5, flip(510)))
    yield "every 5th record torn (sector 1)", copy(lambda d: each_record(d, 16, 5, flip(1022)))
    yield "every 3rd user record zeroed", copy(lambda d: each_record(d, 24, 3, zero_record))
    yield "every 5th record: sector 1 zeroed", copy(lambda d: each_record(d, 16, 5, zero_second_sector))
    yield "boot sector and backup zeroed", copy(lambda d: zero_boot(d, True))
    yield "$MFT records 0-15 lost", copy(lambda d: lose(d, range(16)))
    yield "$MFT records 0-15 and $MFTMirr lost", copy(lambda d: lose(d, range(16), True))


def main():
    e2e = sys.argv[1]
    before = os.environ.get("BEFORE")
    only = [x for x in os.environ.get("ONLY", "").split("|") if x]
    work = tempfile.mkdtemp()

    def ours(program, mode, image, name):
        out = os.path.join(work, name)
        shutil.rmtree(out, ignore_errors=True)
        subprocess.run([program, mode, "--fs", "NTFS", "--image", image, "--out", out], capture_output=True)
        return count(manifest, out)

    def tsk(image):
        out = os.path.join(work, "tsk")
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        subprocess.run(["tsk_recover", "-e", image, out], capture_output=True)
        return count(manifest, out)

    try:
        for src in sys.argv[2:]:
            manifest = load_manifest(src + ".manifest")
            print("## %s (%d files with content in the manifest)" % (os.path.basename(src), len(manifest)))
            heads = (["Basic before"] if before else []) + ["Basic", "Deep", "TSK"]
            print("| damage | " + " | ".join(heads) + " |")
            print("|---" * (len(heads) + 1) + "|")
            for name, data in damages(src):
                if only and name not in only:
                    continue
                image = os.path.join(work, "damaged.img")
                open(image, "wb").write(data)
                row = ([ours(before, "basic", image, "before")] if before else []) + [
                    ours(e2e, "basic", image, "basic"), ours(e2e, "deep", image, "deep"), tsk(image)]
                print("| %s | %s |" % (name, " | ".join(str(x) for x in row)), flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
