#!/usr/bin/env python3
"""fat-damage-comparison.py BUILD_DIR [CASE]: damages copies of the fixture
volumes fat16-nested.img and fat32-nested.img (BUILD_DIR/fixtures) in one
way each (the FAT copies, the root, folder clusters, chains, long names, a
cut image) and prints, per case, how many of the manifest's files (live and
deleted) come out byte for byte: anywhere / at their own path, for The
Sleuth Kit's tsk_recover -e and for torvane_e2e basic and deep. CASE runs
only the cases whose name holds it. E2E=path/to/torvane_e2e runs another
build's program. Needs tsk_recover (Debian package sleuthkit)."""
import hashlib, os, random, shutil, struct, subprocess, sys, tempfile

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
FILTER = sys.argv[2] if len(sys.argv) > 2 else ""
E2E = os.environ.get("E2E", os.path.join(BUILD, "tests", "e2e", "torvane_e2e"))
SRC = os.path.join(BUILD, "fixtures")
WORK = tempfile.mkdtemp(prefix="fat-damage-")

def geom(img):
    g = {}
    for line in open(os.path.join(SRC, img + ".geometry")):
        k, v = line.strip().split("=")
        g[k] = int(v)
    return g

def manifest(img):
    out = []
    for line in open(os.path.join(SRC, img + ".manifest"), encoding="utf-8"):
        state, size, sha, path = line.rstrip("\n").split("\t")
        if state != "dir":
            out.append((state, sha, path))
    return out

class Img:
    def __init__(self, path, img):
        self.path = path
        self.g = geom(img)
        self.fat32 = "root_cluster" in self.g
        self.f = open(path, "r+b")
    def rd(self, off, n):
        self.f.seek(off); return self.f.read(n)
    def wr(self, off, b):
        self.f.seek(off); self.f.write(b)
    def zero_sectors(self, first, count):
        self.wr(first * 512, b"\0" * 512 * count)
    def cell(self, c, fat=0):
        base = (self.g["first_fat_sector"] + fat * self.g["fat_sectors"]) * 512
        if self.fat32:
            return struct.unpack("<I", self.rd(base + 4 * c, 4))[0] & 0x0FFFFFFF
        return struct.unpack("<H", self.rd(base + 2 * c, 2))[0]
    def set_cell(self, c, v, fats=(0, 1)):
        for fat in fats:
            base = (self.g["first_fat_sector"] + fat * self.g["fat_sectors"]) * 512
            if self.fat32:
                self.wr(base + 4 * c, struct.pack("<I", v))
            else:
                self.wr(base + 2 * c, struct.pack("<H", v))
    def chain(self, c):
        out = []
        end = 0x0FFFFFF8 if self.fat32 else 0xFFF8
        while 2 <= c < end and len(out) < 100000:
            out.append(c); c = self.cell(c)
        return out
    def csec(self, c):
        return self.g["first_data_sector"] + (c - 2) * self.g["sectors_per_cluster"]
    def root_sectors(self):
        if self.fat32:
            return [self.csec(c) + j for c in self.chain(self.g["root_cluster"]) for j in range(self.g["sectors_per_cluster"])]
        return list(range(self.g["root_dir_sector"], self.g["first_data_sector"]))
    def entries(self, sectors):
        """(name, cluster, isdir, sector, index) of live entries with their long names."""
        out = []; units = ""
        for s in sectors:
            d = self.rd(s * 512, 512)
            for i in range(16):
                e = d[i*32:(i+1)*32]
                if e[0] == 0: return out
                if e[0] == 0xE5: units = ""; continue
                if e[11] == 0x0F:
                    part = ""
                    for o in (1,3,5,7,9,14,16,18,20,22,24,28,30):
                        u = e[o] | e[o+1] << 8
                        if u in (0, 0xFFFF): break
                        part += chr(u)
                    units = part + units; continue
                if e[0] == ord('.') or e[11] & 8: units = ""; continue
                cl = struct.unpack("<H", e[20:22])[0] << 16 | struct.unpack("<H", e[26:28])[0]
                out.append((units, cl, bool(e[11] & 0x10), s, i)); units = ""
        return out
    def folder(self, path):
        secs = self.root_sectors(); cl = None
        for part in path.strip("/").split("/"):
            cl = [e[1] for e in self.entries(secs) if e[2] and e[0] == part][0]
            secs = [self.csec(c) + j for c in self.chain(cl) for j in range(self.g["sectors_per_cluster"])]
        return cl
    def file_entry(self, path):
        d, name = path.rsplit("/", 1)
        secs = self.root_sectors() if d == "" else [self.csec(c) + j for c in self.chain(self.folder(d)) for j in range(self.g["sectors_per_cluster"])]
        return [e for e in self.entries(secs) if e[0] == name][0]
    def close(self):
        self.f.close()

def zero_fat(im, which, keep):
    first = im.g["first_fat_sector"] + which * im.g["fat_sectors"]
    size = im.g["fat_sectors"]
    im.zero_sectors(first + 1, size - 1)
    im.wr(first * 512 + keep, b"\0" * (512 - keep))

def zero_clusters(im, folder, n, start=0):
    ch = im.chain(im.folder(folder))
    for c in ch[start:start + n]:
        im.zero_sectors(im.csec(c), im.g["sectors_per_cluster"])

def cross_link(im):
    # Two multi-cluster files of /Projekte/Projekt B: the first's second cell
    # points into the second file's chain (both FATs).
    files = [e for e in im.entries([im.csec(c) + j for c in im.chain(im.folder("/Projekte/Projekt B")) for j in range(im.g["sectors_per_cluster"])]) if not e[2]]
    multi = [e for e in files if len(im.chain(e[1])) >= 3]
    a, b = multi[0], multi[1]
    ca, cb = im.chain(a[1]), im.chain(b[1])
    im.set_cell(ca[0], cb[1])
    return a[0], b[0]

def garble_fat1(im, sectors):
    rnd = random.Random(5)
    first = im.g["first_fat_sector"]
    for s in range(1, 1 + sectors):
        im.wr((first + s) * 512, bytes(rnd.getrandbits(8) for _ in range(512)))

def fat1_cut_chains(im):
    # FAT1 says every multi-cluster chain ends after its first cluster (FAT2 intact).
    end = 0x0FFFFFFF if im.fat32 else 0xFFFF
    last = (im.g["fat_sectors"] * 512) // (4 if im.fat32 else 2)
    n = 0
    for c in range(3, min(last, 200000)):
        v = im.cell(c, 0)
        if 2 <= v < (0x0FFFFFF0 if im.fat32 else 0xFFF0):
            im.set_cell(c, end, fats=(0,)); n += 1
    return n

def bad_lfn(im, folder):
    secs = [im.csec(c) + j for c in im.chain(im.folder(folder)) for j in range(im.g["sectors_per_cluster"])]
    for s in secs:
        d = bytearray(im.rd(s * 512, 512))
        for i in range(16):
            if d[i*32 + 11] == 0x0F and d[i*32] != 0xE5:
                d[i*32 + 13] ^= 0x5A   # checksum
        im.wr(s * 512, bytes(d))

def lfn_orphan(im, folder):
    # every file's first (last-in-order) LFN slot zeroed: runs cut at the front
    secs = [im.csec(c) + j for c in im.chain(im.folder(folder)) for j in range(im.g["sectors_per_cluster"])]
    for s in secs:
        d = bytearray(im.rd(s * 512, 512))
        for i in range(16):
            if d[i*32 + 11] == 0x0F and d[i*32] & 0x40 and d[i*32] != 0xE5:
                d[i*32:(i+1)*32] = b"\0" * 32
                d[i*32] = 0xE5
        im.wr(s * 512, bytes(d))

def cut(im, frac):
    last = (im.g["fat_sectors"] * 512) // (4 if im.fat32 else 2)
    hi = max(c for c in range(2, min(last, 200000)) if im.cell(c) != 0)
    im.f.truncate(im.csec(2 + int((hi - 2) * frac)) * 512)

CASES = [
    ("intact", lambda im: None),
    ("fat1-zeroed", lambda im: zero_fat(im, 0, 12 if im.fat32 else 4)),
    ("fat2-zeroed", lambda im: zero_fat(im, 1, 12 if im.fat32 else 4)),
    ("fats-zeroed", lambda im: (zero_fat(im, 0, 12 if im.fat32 else 4), zero_fat(im, 1, 12 if im.fat32 else 4))),
    ("fat1-garbled-8", lambda im: garble_fat1(im, 8)),
    ("fat1-chains-cut", fat1_cut_chains),
    ("fat1-ff-8", lambda im: [im.wr((im.g["first_fat_sector"] + k) * 512, b"\xff" * 512) for k in range(1, 9)]),
    ("fat1-a5-8", lambda im: [im.wr((im.g["first_fat_sector"] + k) * 512, b"\xa5" * 512) for k in range(1, 9)]),
    ("root-sector0-zeroed", lambda im: im.zero_sectors(im.root_sectors()[0], 1)),
    ("root-sector1-zeroed", lambda im: im.zero_sectors(im.root_sectors()[1], 1)),
    ("kunden-1st-cluster", lambda im: zero_clusters(im, "/Kundenakten", 1)),
    ("kunden-2-clusters", lambda im: zero_clusters(im, "/Kundenakten", 2)),
    ("unterlagen-2-clusters", lambda im: zero_clusters(im, "/Kundenakten/Unterlagen des Jahres 2023", 2)),
    ("projektA-2-clusters", lambda im: zero_clusters(im, "/Projekte/Projekt A", 2)),
    ("projekte-1st-cluster", lambda im: zero_clusters(im, "/Projekte", 1)),
    ("cross-link", cross_link),
    ("cut-at-half-of-data", lambda im: cut(im, 0.5)),
    ("lfn-checksums-kunden", lambda im: bad_lfn(im, "/Kundenakten")),
    ("lfn-first-slot-gone", lambda im: lfn_orphan(im, "/Kundenakten")),
]

def hashes(d):
    out = {}
    for r, _, fs in os.walk(d):
        for f in fs:
            p = os.path.join(r, f)
            out[os.path.relpath(p, d)] = hashlib.sha256(open(p, "rb").read()).hexdigest()
    return out

def count(m, saved):
    shas = set(saved.values())
    anywhere = sum(1 for _, sha, _ in m if sha in shas)
    atpath = sum(1 for _, sha, p in m if saved.get(p.lstrip("/")) == sha)
    return anywhere, atpath

def main():
    os.makedirs(WORK, exist_ok=True)
    print("%-24s %-6s %5s | %-11s %-11s %-11s" % ("case", "fs", "files", "tsk", "basic", "deep"))
    for img in ("fat16-nested.img", "fat32-nested.img"):
        m = manifest(img)
        for name, fn in CASES:
            if FILTER and FILTER not in name:
                continue
            copy = os.path.join(WORK, name + "-" + img)
            shutil.copy(os.path.join(SRC, img), copy)
            im = Img(copy, img)
            try:
                fn(im)
            except Exception as ex:
                print(name, img, "damage failed", ex); im.close(); continue
            im.close()
            res = {}
            t = os.path.join(WORK, "tsk"); shutil.rmtree(t, ignore_errors=True)
            subprocess.run(["tsk_recover", "-e", copy, t], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            res["tsk"] = count(m, hashes(t)) if os.path.isdir(t) else (0, 0)
            for mode in ("basic", "deep"):
                o = os.path.join(WORK, mode); shutil.rmtree(o, ignore_errors=True)
                args = [E2E, mode, "--image", copy, "--out", o]
                if mode == "deep":
                    args += ["--fs", "FAT32" if "32" in img else "FAT16"]
                subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                res[mode] = count(m, hashes(o)) if os.path.isdir(o) else (0, 0)
            f = lambda r: "%3d/%3d" % r
            print("%-24s %-6s %5d | %-11s %-11s %-11s" % (name, img[:5], len(m), f(res["tsk"]), f(res["basic"]), f(res["deep"])), flush=True)
            os.remove(copy)
    shutil.rmtree(WORK, ignore_errors=True)

main()
