#!/usr/bin/env python3
"""Cuts the seeds of fuzz_ntfs_volume from the NTFS fixture images.

Usage: fuzz/cut-ntfs-volume-seeds.py FIXTURES_DIR
  FIXTURES_DIR: the unpacked fixture images (build/fixtures after a build).

Each seed is a sparse disk as fuzz/fuzz_ntfs_volume.cpp reads it: the disk's
size in sectors (u16 LE), then pieces of consecutive sectors (u16 LE first
sector, one byte the count less one, the bytes). Only the sectors a seed
needs are kept (the boot sectors, record 0 and a few more, the records of
one part of the tree), so each seed stays a few KiB to a few tens of KiB.
The images are the real ones made by mkntfs and ntfs-3g
(tests/fixtures/README.md).
"""
import os
import struct
import sys

SECTOR = 512
RECORD = 1024


def load(fixtures, name):
    with open(os.path.join(fixtures, name), "rb") as f:
        return f.read()


def geometry(img):
    spc = img[13]
    mft = struct.unpack_from("<Q", img, 48)[0] * spc
    mirr = struct.unpack_from("<Q", img, 56)[0] * spc
    return spc, mft, mirr


def data_runs(record, spc):
    """The (first sector, sectors) extents of the unnamed $DATA of a record
    (update sequence applied to a copy)."""
    rec = bytearray(record)
    usa, n = struct.unpack_from("<HH", rec, 4)
    for i in range(1, n):
        rec[i * SECTOR - 2:i * SECTOR] = rec[usa + 2 * i:usa + 2 * i + 2]
    off = struct.unpack_from("<H", rec, 20)[0]
    while off + 16 <= RECORD:
        t, length = struct.unpack_from("<II", rec, off)
        if t == 0xFFFFFFFF or length == 0:
            break
        if t == 0x80 and rec[off + 8] == 1 and rec[off + 9] == 0:
            p = off + struct.unpack_from("<H", rec, off + 32)[0]
            lcn, runs = 0, []
            while rec[p]:
                lb, ob = rec[p] & 15, rec[p] >> 4
                count = int.from_bytes(rec[p + 1:p + 1 + lb], "little")
                delta = int.from_bytes(rec[p + 1 + lb:p + 1 + lb + ob], "little", signed=True)
                lcn += delta
                runs.append((lcn * spc, count * spc))
                p += 1 + lb + ob
            return runs
        off += length
    return []


def record_sectors(runs, number):
    """The two sectors of MFT record `number` along the runs."""
    first = number * RECORD // SECTOR
    out = []
    for start, count in runs:
        if first < count:
            out += [start + first, start + first + 1]
            break
        first -= count
    return out


def seed(img, disk_sectors, sectors):
    out = bytearray(struct.pack("<H", disk_sectors))
    sectors = sorted(set(s for s in sectors if s < len(img) // SECTOR))
    i = 0
    while i < len(sectors):
        j = i
        while j + 1 < len(sectors) and sectors[j + 1] == sectors[j] + 1 and j - i < 255:
            j += 1
        out += struct.pack("<HB", sectors[i], j - i)
        out += img[sectors[i] * SECTOR:(sectors[j] + 1) * SECTOR]
        i = j + 1
    return bytes(out)


def records(runs, numbers):
    return [s for n in numbers for s in record_sectors(runs, n)]


def main():
    fixtures = sys.argv[1]
    corpus = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "fuzz_ntfs_volume")
    os.makedirs(corpus, exist_ok=True)

    def put(name, data):
        with open(os.path.join(corpus, name), "wb") as f:
            f.write(data)

    ntfs = load(fixtures, "ntfs.img")
    spc, mft, mirr = geometry(ntfs)
    runs = data_runs(ntfs[mft * SECTOR:mft * SECTOR + RECORD], spc)
    size = len(ntfs) // SECTOR
    backup = size - 1
    # /Documents and its subfolders (records 64-77), with $MFT, $MFTMirr and the root.
    put("img-documents.bin", seed(ntfs, size, [0, backup] + records(runs, [0, 1, 5] + list(range(64, 78)))))
    # The deleted folder tree, the large, fragmented, sparse and compressed files (93-113, 120).
    put("img-deleted-sparse-compressed.bin",
        seed(ntfs, size, [0] + records(runs, [0, 5] + list(range(93, 109)) + [120])))

    # Record 0 lost: the $MFT found through its mirror.
    lost = load(fixtures, "ntfs-record-zero-lost.img")
    put("img-record-zero-lost.bin",
        seed(lost, size, [0, backup] + list(range(mirr, mirr + 8)) + records(runs, [5] + list(range(78, 86)))))
    # No boot sector: the backup at the volume's end.
    zeroed = load(fixtures, "ntfs-boot-zeroed.img")
    put("img-boot-zeroed.bin", seed(zeroed, size, [0, backup] + records(runs, [0, 1, 5, 86, 87, 88, 89, 90, 91, 92])))

    # The $MFT in twelve pieces: record 0, the root, and the first two records of each later piece.
    frag = load(fixtures, "ntfs-mft-frag.img")
    fspc, fmft, _ = geometry(frag)
    fruns = data_runs(frag[fmft * SECTOR:fmft * SECTOR + RECORD], fspc)
    numbers, first = [0, 1, 5], 0
    for start, count in fruns:
        if first:
            numbers += [first * SECTOR // RECORD, first * SECTOR // RECORD + 1]
        first += count
    put("img-mft-fragmented.bin", seed(frag, len(frag) // SECTOR, [0] + records(fruns, numbers)))


if __name__ == "__main__":
    main()
