#!/usr/bin/env python3
"""damage-sweep.py BUILD_DIR [FILTER]: saves the fixture volumes of
BUILD_DIR/fixtures (FAT16, FAT32, exFAT and NTFS images with a manifest)
with sectors that cannot be read, and checks that every file of the
manifest a save was asked for ends either written whole or listed in the
end report with its reason.

For each image, unreadable ranges are picked in a seeded random way (file
data, folder sectors, the root folder, FAT / MFT / allocation areas, the boot
sector, a whole range at the image's end, and a mix of these), passed to
torvane_e2e --unreadable, and the image is saved along four roads: the
Basic Search's tree road and list road, the Deep Search, and the load of a
scan log written from the undamaged image. A save of the undamaged image
along the same road first tells where each manifest file lands (files that
even it does not bring back exactly are left out), and the file's sectors
are found from its bytes.

Each file is then one of:
  same        written, identical to the manifest
  damaged     written, different, its sectors meet an unreadable range and
              the report lists it as incomplete or saved with unreadable
              sectors
  placed      written, different, listed as incomplete with a reason, the
              unreadable sectors outside every file's data (what tells where
              its data lie could not be read)
  reported    not written, listed in the report with its reason
  moved       not at its place, written whole elsewhere (a lost folder);
              also when another file of the manifest took its place (a
              deleted folder of the same name takes the name of the live
              one whose record or entry could not be read), or another file
              listed as damaged did (a lost folder numbered after one that
              could not be read takes that one's number), the scan saying
              that folder sectors could not be read
  unseen      not written and not listed, but the scan or the save said
              that folder sectors could not be read, or the scan said that
              files are missing and the Deep Search finds them (nobody knew
              of it); also when another file of the manifest, whole, took
              its place (a lost folder numbered after one that could not be
              read takes that one's number)
and the faults:
  changed     written, different, not listed in the report
  read-elsewhere  written, different, listed as saved with unreadable
              sectors, though none of its own sectors is unreadable
  dropped     not written, not listed, and nothing said that folder sectors
              could not be read
Per save also: a crash or an unexpected exit code; files the counting
found that got no outcome ("uncounted", the end text's "Files not saved");
the success text with problems listed ("false-success"). Between roads: a file both roads wrote with other
bytes and neither listed ("tree-vs-list", "basic-vs-deep"), unless one road put another file of the
manifest at its place and its scan said that folder sectors could not be read (the Basic Search knows
an NTFS folder only by its own record; the Deep Search also by its parent's index).

Prints a line of counts per image and case, then the faults themselves.
FILTER runs only images whose name holds it. SEED=n picks other ranges;
E2E=path runs another build's torvane_e2e; JOBS=n runs n saves at once
(default 3); KEEP=1 keeps the saved files (the folder is printed). Exit
code 1 when a fault was found."""
import collections, concurrent.futures, hashlib, os, random, re, shutil, struct, subprocess, sys, tempfile

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
FILTER = sys.argv[2] if len(sys.argv) > 2 else ""
E2E = os.environ.get("E2E", os.path.join(BUILD, "tests", "e2e", "torvane_e2e"))
SRC = os.path.join(BUILD, "fixtures")
SEED = int(os.environ.get("SEED", "49"))
JOBS = int(os.environ.get("JOBS", "3"))
KEEP = os.environ.get("KEEP", "")
WORK = tempfile.mkdtemp(prefix="damage-sweep-")
SECTOR = 512
MAX_IMAGE = 128 << 20          # larger images (the sparse 128 GiB one) are left out
# The "log" road loads the log of a Basic scan of the undamaged image (a log
# written before the disk went bad) and saves everything it holds.
ROADS = [("basic-tree", ["basic", "--road", "tree"]), ("basic-list", ["basic", "--road", "list"]),
         ("deep", ["deep"]), ("log", ["load"])]
OUTCOMES_LISTED_DAMAGED = ("unreadable-sectors", "incomplete")


def sha(data):
    return hashlib.sha256(data).hexdigest()


def file_sha(path):
    with open(path, "rb") as f:
        return sha(f.read())


# ---- the images -------------------------------------------------------------------------

def kind_of(boot):
    if boot[3:11] == b"NTFS    ":
        return "NTFS"
    if boot[3:11] == b"EXFAT   ":
        return "exFAT"
    if boot[510:512] != b"\x55\xaa":
        return None
    if boot[82:90] == b"FAT32   ":
        return "FAT32"
    if boot[54:62] == b"FAT16   ":
        return "FAT16"
    return None


def manifest(img):
    out = []
    for line in open(os.path.join(SRC, img + ".manifest"), encoding="utf-8"):
        if line.startswith("#"):
            continue
        state, size, digest, path = line.rstrip("\n").split("\t")
        if state in ("dir", "deleted-dir") or digest == "-":
            continue
        out.append({"state": state, "size": int(size), "sha": digest, "path": path.lstrip("/"),
                    "key": "%d:%s" % (len(out), path)})
    return out


_IMAGES = {}


def image_bytes(path):
    if path not in _IMAGES:
        with open(path, "rb") as f:
            _IMAGES[path] = f.read()
    return _IMAGES[path]


class Volume:
    """One volume of a fixture image (the whole image, or a partition of a
    disk image) and where its structures lie, read from its boot sector.
    Sector numbers are the image's."""

    def __init__(self, image, start=0, end=None, part_args=(), prefix=""):
        self.image = image
        self.name = image + (":" + prefix.rstrip("/") if prefix else "")
        self.path = os.path.join(SRC, image)
        self.data = image_bytes(self.path)
        self.total = len(self.data) // SECTOR
        self.start = start
        self.sectors = end if end is not None else self.total   # the volume's end (exclusive)
        self.part_args = list(part_args)
        self.prefix = prefix
        o = start
        boot = self.data[o * SECTOR:(o + 1) * SECTOR]
        self.kind = kind_of(boot)
        self.areas = {}          # name -> [(first, last)]
        self.folder_sectors = []   # sectors that hold folder entries
        self.root_sectors = []
        k = self.kind
        if k in ("FAT16", "FAT32"):
            spc, reserved, fats = boot[13], struct.unpack_from("<H", boot, 14)[0], boot[16]
            root_entries = struct.unpack_from("<H", boot, 17)[0]
            fat_size = struct.unpack_from("<H", boot, 22)[0] or struct.unpack_from("<I", boot, 36)[0]
            reserved += o
            root_dir = reserved + fats * fat_size
            data_start = root_dir + (root_entries * 32 + SECTOR - 1) // SECTOR
            self.areas["fat1"] = [(reserved, reserved + fat_size - 1)]
            self.areas["fats"] = [(reserved + i * fat_size, reserved + (i + 1) * fat_size - 1) for i in range(fats)]
            self.spc = spc
            if k == "FAT16":
                self.root_sectors = list(range(root_dir, data_start))
            else:
                root = struct.unpack_from("<I", boot, 44)[0]
                self.root_sectors = [data_start + (root - 2) * spc + j for j in range(spc)]
            for s in range(data_start, self.sectors):
                e = self.data[s * SECTOR:s * SECTOR + 64]
                if e[0:11] == b".          " and e[11] & 0x10 and e[32:43] == b"..         ":
                    self.folder_sectors += [s + j for j in range(spc)]
            self.folder_sectors += self.root_sectors
            self.meta = self.areas["fats"]
        elif k == "exFAT":
            fat_off, fat_len, heap = struct.unpack_from("<III", boot, 80)
            fat_off += o
            heap += o
            root = struct.unpack_from("<I", boot, 96)[0]
            self.spc = 1 << boot[109]
            self.areas["fat1"] = [(fat_off, fat_off + fat_len - 1)]
            self.root_sectors = [heap + (root - 2) * self.spc + j for j in range(self.spc)]
            for s in range(heap, self.sectors):
                d = self.data[s * SECTOR:(s + 1) * SECTOR]
                sets = sum(1 for i in range(0, SECTOR - 32, 32) if d[i] in (0x85, 0x05) and d[i + 32] in (0xC0, 0x40))
                if sets:
                    self.folder_sectors.append(s)
            # the allocation bitmap and the up-case table: the root's first entries name them
            r = self.data[self.root_sectors[0] * SECTOR:(self.root_sectors[0] + 1) * SECTOR]
            bitmap = []
            for i in range(0, SECTOR, 32):
                if r[i] in (0x81, 0x82):
                    c, n = struct.unpack_from("<IQ", r, i + 20)
                    first = heap + (c - 2) * self.spc
                    bitmap.append((first, first + max(1, (n + SECTOR - 1) // SECTOR) - 1))
            self.areas["bitmap"] = bitmap
            self.meta = self.areas["fat1"] + bitmap
        elif k == "NTFS":
            self.spc = boot[13]
            mft = o + struct.unpack_from("<Q", boot, 48)[0] * self.spc
            self.areas["mft-head"] = [(mft, mft + 2 * 16 - 1)]
            records = []
            for s in range(o, self.sectors):
                d = self.data[s * SECTOR:s * SECTOR + 24]
                if d[0:4] == b"INDX":
                    self.folder_sectors += [s + j for j in range(8)]
                elif d[0:4] == b"FILE":
                    records.append(s)
                    if struct.unpack_from("<H", d, 22)[0] & 2:
                        self.folder_sectors += [s, s + 1]
            self.records = records
            self.root_sectors = [mft + 2 * 5, mft + 2 * 5 + 1]
            self.folder_sectors += self.root_sectors
            self.meta = self.areas["mft-head"]
        self.folder_sectors = sorted(set(s for s in self.folder_sectors if o <= s < self.sectors))
        self._index = None

    def index(self):
        """Sector content -> the sectors that hold it (all-zero sectors left out)."""
        if self._index is None:
            zero = bytes(SECTOR)
            self._index = collections.defaultdict(list)
            for s in range(self.total):
                d = self.data[s * SECTOR:(s + 1) * SECTOR]
                if d != zero:
                    self._index[d].append(s)
        return self._index

    def sectors_of(self, content):
        """The sectors that may hold `content` (a file's bytes), or None when
        they cannot be told (data kept inside a record). All-zero sectors of a
        file read as zeros whether readable or not, so they do not count."""
        if not content:
            return set()
        idx = self.index()
        out = set()
        prev = set()
        whole = len(content) // SECTOR
        for i in range(whole):
            chunk = content[i * SECTOR:(i + 1) * SECTOR]
            if chunk == bytes(SECTOR):
                prev = set()
                continue
            at = set(idx.get(chunk, ()))
            if not at:
                return self._unaligned(content)
            out |= at
            prev = at
        tail = content[whole * SECTOR:]
        if tail and tail != bytes(len(tail)):
            cands = [s + 1 for s in prev] if prev else []
            at = {s for s in cands if self.data[s * SECTOR:s * SECTOR + len(tail)] == tail}
            if not at:
                # A sector of its own (a small file): the tail and zeros after it.
                at = set(idx.get(tail + bytes(SECTOR - len(tail)), ()))
            if not at:
                at = {p // SECTOR for p in self._find_all(tail) if p % SECTOR == 0}
            if not at:
                return self._unaligned(content)
            out |= at
        return out

    def _find_all(self, needle, most=64):
        found, p = [], self.data.find(needle)
        while p >= 0 and len(found) < most:
            found.append(p)
            p = self.data.find(needle, p + 1)
        return found

    def _unaligned(self, content):
        # Resident data (inside an MFT record) or bytes the record's fixups
        # changed: the sectors of any place that holds the first bytes.
        head = content[:400]
        places = self._find_all(head) if len(head) >= 16 else []
        if not places:
            return None
        return {s for p in places for s in range(p // SECTOR, (p + len(content) + SECTOR - 1) // SECTOR + 1)}


# ---- the cases ----------------------------------------------------------------------------

def spans(sectors):
    """Sorted sector numbers as (first, last) runs."""
    out = []
    for s in sorted(set(sectors)):
        if out and out[-1][1] + 1 == s:
            out[-1] = (out[-1][0], s)
        else:
            out.append((s, s))
    return out


def cases_of(vol, files_sectors, rnd):
    """(name, [(first, last)]) of the cases for one image."""
    cases = []
    data_files = [s for s in files_sectors if s]
    picks = []
    for secs in rnd.sample(data_files, min(4, len(data_files))):
        s = rnd.choice(sorted(secs))
        picks += list(range(s, s + rnd.choice((1, 1, 2, 8))))
    if picks:
        cases.append(("file-data", spans(picks)))
    if vol.folder_sectors:
        f = rnd.sample(vol.folder_sectors, min(3, len(vol.folder_sectors)))
        cases.append(("folders", spans(f)))
    if vol.root_sectors:
        cases.append(("root", spans(vol.root_sectors[:max(1, len(vol.root_sectors) // 2)])))
    for name, ranges in sorted(vol.areas.items()):
        ranges = [r for r in ranges if r[1] >= r[0]]
        if not ranges:
            continue
        picked = []
        for first, last in ranges:
            a = rnd.randint(first, last)
            picked.append((a, min(last, a + rnd.randint(0, 16))))
        cases.append((name, picked))
    if vol.kind == "NTFS" and getattr(vol, "records", None):
        recs = rnd.sample(vol.records, min(6, len(vol.records)))
        cases.append(("mft-records", spans([r + j for r in recs for j in (0, 1)])))
    cases.append(("boot", [(vol.start, vol.start)]))
    tail = max(1, (vol.sectors - vol.start) // 10)
    cases.append(("tail", [(vol.sectors - tail, vol.sectors - 1)]))
    mixed = []
    for _, ranges in cases:
        if rnd.random() < 0.5:
            mixed.append(rnd.choice(ranges))
    if picks:
        mixed.append(spans(picks)[0])
    cases.append(("mixed", spans([s for a, b in mixed for s in range(a, b + 1)])))
    return cases


# ---- running ----------------------------------------------------------------------------

PROBLEM = re.compile(r"^(written|unreadable-sectors|incomplete|skipped|given-up|failed|not-saved)\t([^\t]*)\t?(.*)$")
SUMMARY = re.compile(r"^files (\d+) folders (\d+) bytes (\d+)$", re.M)
NOT_SAVED = re.compile(r"^end: Files not saved: (\d+)$", re.M)
SAVE_UNREADABLE_FOLDER = re.compile(r"^unreadable-folder\t[^\t]*\t(\d+) sectors$")
# Sectors of a folder the list road's listing could not read: its files are not
# listed, so not asked for; the listing said so (not a problem of the save).
LIST_UNREADABLE_FOLDER = re.compile(r"^unlisted-sectors\t[^\t]*\t(\d+) sectors$")
UNREADABLE_FOLDERS = re.compile(r"(\d+) sectors? (?:of folders|where folders may have begun|of the range) could not be read")
# The scan's own word that files it could not place are missing from its
# results (the $MFT's pieces not all found, a lost root chain): nobody knew of them.
MISSING_SAID = re.compile(r"missing[.;] the Deep Search finds them", re.I)


def run(vol, road_args, ranges, out, keep=False):
    args = [E2E] + road_args + ["--image", vol.path, "--out", out]
    if road_args[0] != "load":
        args += vol.part_args
    if road_args[0] == "deep":
        args += ["--fs", vol.kind]
    if road_args[0] == "load":
        args += ["--log", vol.log]
    if ranges:
        args += ["--unreadable", ",".join("%d-%d" % r for r in ranges)]
    try:
        p = subprocess.run(args, capture_output=True, timeout=600)
        rc, stdout, stderr = p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        rc, stdout, stderr = "timeout", "", ""
    summary = SUMMARY.search(stdout)
    not_saved = NOT_SAVED.search(stdout)
    r = {"rc": rc, "stdout": stdout, "stderr": stderr, "listed": {}, "saved": summary is not None,
         "written": int(summary.group(1)) if summary else 0, "not_saved": int(not_saved.group(1)) if not_saved else 0,
         "problems": 0, "unreadable_folders": 0, "missing_said": bool(MISSING_SAID.search(stderr)), "files": {},
         "args": args}
    for line in stderr.splitlines():
        m = PROBLEM.match(line)
        if m:
            rel = os.path.relpath(m.group(2), out) if m.group(2) else ""
            r["listed"].setdefault(rel, []).append((m.group(1), m.group(3)))
            r["problems"] += 1
        m = UNREADABLE_FOLDERS.search(line)
        if m:
            r["unreadable_folders"] += int(m.group(1))
        m = SAVE_UNREADABLE_FOLDER.match(line)
        if m:
            r["unreadable_folders"] += int(m.group(1))
            r["problems"] += 1
        m = LIST_UNREADABLE_FOLDER.match(line)
        if m:
            r["unreadable_folders"] += int(m.group(1))
    if os.path.isdir(out):
        for root, _, names in os.walk(out):
            for n in names:
                full = os.path.join(root, n)
                rel = os.path.relpath(full, out)
                if not rel.startswith(".open"):
                    r["files"][rel] = file_sha(full)
        if not KEEP and not keep:
            shutil.rmtree(out, ignore_errors=True)
    return r


def place_of(m, files, by_sha):
    """Where the undamaged save put manifest file `m`: its own path, the same
    folder under a changed first letter (a deleted FAT name), or the one file
    anywhere with its bytes."""
    if files.get(m["path"]) == m["sha"]:
        return m["path"]
    folder, name = os.path.split(m["path"])
    for rel, digest in files.items():
        f2, n2 = os.path.split(rel)
        if digest == m["sha"] and f2 == folder and n2[1:] == name[1:] and len(n2) == len(name):
            return rel
    cands = by_sha.get(m["sha"], [])
    return cands[0] if len(cands) == 1 else None


def classify(vol, road, base, r, ranges, files, sectors):
    faults, tally = [], collections.Counter()
    manifest_shas = {m["sha"] for m in files}
    bad = set(s for a, b in ranges for s in range(a, b + 1))
    if r["rc"] not in (0, 1):
        faults.append(("crash", "exit %s: %s" % (r["rc"], r["stderr"][-300:])))
        return faults, tally
    if r["rc"] == 1 or not r["saved"]:
        tally["no-save"] += 1
        return faults, tally
    if r["written"] == 0 and any(o == "failed" for o, _ in r["listed"].get(".", [])):
        tally["no-save"] += 1   # nothing to save from, and the save says so
        return faults, tally
    if r["not_saved"]:
        faults.append(("uncounted", "%d files counted got no outcome" % r["not_saved"]))
    if "saved successfully" in r["stdout"] and r["problems"]:
        faults.append(("false-success", "success text with %d problems listed" % r["problems"]))
    by_sha = collections.defaultdict(list)
    for rel, digest in r["files"].items():
        by_sha[digest].append(rel)
    # Unreadable sectors that hold no manifest file's data: the structures
    # that place the files (boot sector, FAT, bitmap, MFT, folders) or free space.
    known = set()
    for secs in sectors.values():
        if secs:
            known |= secs
    beyond_data = bool(bad - known)
    for m in files:
        place = base[m["key"]]
        got = r["files"].get(place)
        listed = r["listed"].get(place, [])
        damaged_listed = any(o in OUTCOMES_LISTED_DAMAGED for o, _ in listed)
        read_bad = any(o == "unreadable-sectors" for o, _ in listed)
        if got == m["sha"]:
            tally["same"] += 1
        elif got is not None:
            secs = sectors[m["key"]]
            meets = secs is None or bool(secs & bad)
            if damaged_listed and meets:
                tally["damaged"] += 1
            elif damaged_listed and not read_bad and beyond_data:
                tally["placed"] += 1   # listed incomplete: what places its data could not be read
            elif damaged_listed and by_sha.get(m["sha"]) and r["unreadable_folders"]:
                # Written whole elsewhere, and another file took its place, one
                # whose own sectors could not be read: a lost folder numbered
                # after one that could not be read took that one's number, and
                # a long name cut at a cluster's edge is shared by several
                # files. The scan said sectors of folders could not be read.
                tally["moved"] += 1
            elif damaged_listed:
                # It read unreadable sectors, but none of its own: it was read from elsewhere.
                faults.append(("read-elsewhere", "%s: %s" % (place, listed)))
            elif not listed and by_sha.get(m["sha"]) and got in manifest_shas and r["unreadable_folders"]:
                # Written whole elsewhere, and another file of the manifest
                # (a deleted twin of its folder) took its place: its folder's
                # record or entry could not be read, and the scan said so.
                tally["moved"] += 1
            elif not listed and got in manifest_shas and (r["unreadable_folders"] or r["missing_said"]):
                # Not written, and another file of the manifest, whole, holds
                # its place: the lost folders are numbered in the order they
                # are found, so where one of them could not be read the next
                # takes its number, and a long name cut at a cluster's edge
                # is shared by several files. The scan said sectors of folders
                # could not be read.
                tally["unseen"] += 1
            else:
                faults.append(("changed", "%s (%s)%s" % (place, m["state"], " listed " + str(listed) if listed else "")))
        elif listed:
            tally["reported"] += 1
        elif by_sha.get(m["sha"]):
            tally["moved"] += 1
        elif r["unreadable_folders"] or r["missing_said"]:
            tally["unseen"] += 1
        else:
            faults.append(("dropped", "%s (%s)" % (place, m["state"])))
    return faults, tally


def compare_roads(a_name, a, b_name, b, same_paths, pairs, manifest_shas=frozenset()):
    """Files two roads both wrote with other bytes, neither listing them.
    A pair may carry the manifest file's bytes: a road that put another file
    of the manifest at its place (a deleted twin of a folder whose record
    that road could not read, the scan saying so) differs for a said reason."""
    faults = []
    if not a["saved"] or not b["saved"]:
        return faults
    for pair in pairs:
        pa, pb = pair[:2]
        want = pair[2] if len(pair) > 2 else None
        ga, gb = a["files"].get(pa), b["files"].get(pb)
        if ga is None or gb is None or ga == gb:
            continue
        if a["listed"].get(pa) or b["listed"].get(pb):
            continue
        if want is not None and any(g != want and g in manifest_shas and r["unreadable_folders"]
                                    for g, r in ((ga, a), (gb, b))):
            continue
        kind = "tree-vs-list" if same_paths else "basic-vs-deep"
        faults.append((kind, "%s: %s %s / %s %s" % (pa, a_name, ga[:8], b_name, gb[:8])))
    return faults


def main():
    if not os.access(E2E, os.X_OK):
        sys.exit("no torvane_e2e at %s (build first, or set E2E)" % E2E)
    # Whole volumes, and the partitions of disk images (their geometry
    # names each partition's start, size and file system; the manifest's
    # paths begin with the partition, "p1/...").
    volumes = []
    for n in sorted(os.listdir(SRC)):
        if not n.endswith(".manifest"):
            continue
        img = n[:-len(".manifest")]
        p = os.path.join(SRC, img)
        if FILTER not in img or not os.path.isfile(p) or os.path.getsize(p) > MAX_IMAGE:
            continue
        with open(p, "rb") as f:
            if kind_of(f.read(SECTOR)):
                volumes.append((img, 0, None, [], ""))
                continue
        g = {}
        if os.path.isfile(p + ".geometry"):
            for line in open(p + ".geometry"):
                if "=" in line and not line.startswith("#"):
                    k, v = line.strip().split("=", 1)
                    g[k] = v
        for k in sorted(g):
            m = re.match(r"^p(\d+)\.fs$", k)
            if not m or g[k] not in ("FAT16", "FAT32", "exFAT", "NTFS"):
                continue
            num = int(m.group(1))
            start, size = int(g["p%d.start" % num]), int(g["p%d.size" % num])
            if g.get("disk.scheme", "none") == "none":
                args = ["--range", "%d:%d" % (start, start + size - 1)]
            else:
                args = ["--partition", str(num)]
            volumes.append((img, start, start + size, args, "p%d/" % num))
    table, all_faults, covered = [], [], collections.Counter()
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=JOBS)
    for image, start, end, part_args, prefix in volumes:
        vol = Volume(image, start, end, part_args, prefix)
        if not vol.kind:
            print("%-36s no boot sector of its type at %d: left out" % (vol.name, start))
            continue
        img = vol.name
        man = [dict(m, path=m["path"][len(prefix):]) for m in manifest(image)
               if m["state"] != "overwritten" and m["path"].startswith(prefix)]
        rnd = random.Random("%d:%s" % (SEED, img))
        vol.log = os.path.join(WORK, img + ".vql")
        os.makedirs(os.path.join(WORK, img), exist_ok=True)
        subprocess.run([E2E, "basic", "--image", vol.path, "--out", os.path.join(WORK, img, "log-scan"),
                        "--log", vol.log] + vol.part_args, capture_output=True)
        shutil.rmtree(os.path.join(WORK, img, "log-scan"), ignore_errors=True)
        # The undamaged saves: where each manifest file lands on each road
        # (kept until the files' sectors are found from their bytes).
        futs = {road: pool.submit(run, vol, args, [], os.path.join(WORK, img, "clean", road), True)
                for road, args in ROADS}
        clean = {road: f.result() for road, f in futs.items()}
        places = {}
        for road, _ in ROADS:
            files = clean[road]["files"]
            by_sha = collections.defaultdict(list)
            for rel, digest in files.items():
                by_sha[digest].append(rel)
            places[road] = {m["key"]: place_of(m, files, by_sha) for m in man}
        found = {road: [m for m in man if places[road][m["key"]]] for road, _ in ROADS}
        sectors = {}
        for m in man:
            for road, _ in ROADS:
                if places[road][m["key"]]:
                    with open(os.path.join(WORK, img, "clean", road, places[road][m["key"]]), "rb") as f:
                        sectors[m["key"]] = vol.sectors_of(f.read())
                    break
        shutil.rmtree(os.path.join(WORK, img, "clean"), ignore_errors=True)
        cases = cases_of(vol, [sectors[m["key"]] for m in man if sectors.get(m["key"])], rnd)
        for case, ranges in cases:
            futs = {road: pool.submit(run, vol, args, ranges, os.path.join(WORK, img, case, road))
                    for road, args in ROADS}
            results = {road: f.result() for road, f in futs.items()}
            row = collections.Counter()
            for road, _ in ROADS:
                faults, tally = classify(vol, road, places[road], results[road], ranges, found[road], sectors)
                covered["runs"] += 1
                covered["files"] += len(found[road])
                for k, v in tally.items():
                    row[k] += v
                for kind, what in faults:
                    row["F:" + kind] += 1
                    all_faults.append((img, case, road, kind, what, ranges))
            pairs = [(places["basic-tree"][m["key"]], places["basic-list"][m["key"]]) for m in man
                     if places["basic-tree"][m["key"]] and places["basic-list"][m["key"]]]
            pairs += [(p, p) for p in set(results["basic-tree"]["files"]) & set(results["basic-list"]["files"])]
            for kind, what in compare_roads("tree", results["basic-tree"], "list", results["basic-list"], True, pairs):
                row["F:" + kind] += 1
                all_faults.append((img, case, "tree/list", kind, what, ranges))
            pairs = [(places["basic-tree"][m["key"]], places["deep"][m["key"]], m["sha"]) for m in man
                     if places["basic-tree"][m["key"]] and places["deep"][m["key"]]]
            for kind, what in compare_roads("basic", results["basic-tree"], "deep", results["deep"], False, pairs,
                                            {m["sha"] for m in man}):
                row["F:" + kind] += 1
                all_faults.append((img, case, "basic/deep", kind, what, ranges))
            table.append((img, case, ranges, row))
            print("%-36s %-12s %s" % (img, case, " ".join("%s=%d" % kv for kv in sorted(row.items()))), flush=True)
    pool.shutdown()
    print()
    print("volumes %d, cases %d, saves %d, file checks %d" % (len({t[0] for t in table}), len(table), covered["runs"],
                                                             covered["files"]))
    kinds = collections.Counter(f[3] for f in all_faults)
    print("faults: %d %s" % (len(all_faults), dict(kinds)))
    for img, case, road, kind, what, ranges in all_faults:
        print("FAULT %s %s %s %s: %s  [--unreadable %s]" % (img, case, road, kind, what,
                                                            ",".join("%d-%d" % r for r in ranges)))
    if KEEP:
        print("saved files kept in", WORK)
    else:
        shutil.rmtree(WORK, ignore_errors=True)
    return 1 if all_faults else 0


if __name__ == "__main__":
    sys.exit(main())
