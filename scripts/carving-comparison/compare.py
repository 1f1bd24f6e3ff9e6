"""compare.py ORIGDIR CARVEDDIR...: for each original file of the types the
carving searches know, whether some carved file under CARVEDDIR is the same
file (SHA-256), starts with it and runs on (overlong), is its beginning
(truncated), starts like it but differs (damaged), or none starts like it
(missed). ONLY=PLAN limits the originals to those a raw.plan lists;
DETAIL=1 lists each file that did not come out whole and the carved files
that match no original."""
import os, sys, hashlib, collections
orig_dir = sys.argv[1]; carved_dirs = sys.argv[2:]
only = None
if os.environ.get("ONLY"): only = set(l.split("\t")[-1].strip() for l in open(os.environ["ONLY"]))
TYPES = {"psd","webp","heic","jp2","avif","m4a","mkv","flv","wmv","3gp","m4v","3g2","xz","xml","eml","elf","bz2","rm","jpg","png","gif","bmp","tif","pdf","zip","docx","xlsx","mp3","wav","avi","mp4","mov","flac","ogg","7z","sqlite"}
origs = []
for f in sorted(os.listdir(orig_dir)):
    ext = f.rsplit(".",1)[-1].lower()
    if ext in TYPES and (only is None or f in only):
        origs.append((f, ext, open(os.path.join(orig_dir,f),"rb").read()))
carved = []
for cd in carved_dirs:
    for root,_,files in os.walk(cd):
        for f in files:
            if f.endswith((".xml",".txt")) and "report" in f: continue
            p = os.path.join(root,f)
            carved.append((p, open(p,"rb").read()))
bysha = {hashlib.sha256(c).digest(): p for p,c in carved}
used = set()
res = collections.OrderedDict()
detail = []
for name, ext, data in origs:
    h = hashlib.sha256(data).digest()
    if h in bysha:
        kind = "whole"; used.add(bysha[h])
    else:
        head = data[:4096]
        kind = "missed"
        best = None
        for p,c in carved:
            if c[:len(head)] == head:
                if len(c) < len(data) and data.startswith(c): k = "truncated"
                elif len(c) > len(data) and c.startswith(data): k = "overlong"
                else: k = "damaged"
                rank = {"overlong":0,"truncated":1,"damaged":2}[k]
                if best is None or rank < best[0]: best = (rank,k,p,len(c))
        if best:
            kind = best[1]; used.add(best[2])
            detail.append(f"  {name} ({len(data)}): {kind} {best[3]} {best[2]}")
        else:
            detail.append(f"  {name} ({len(data)}): missed")
    t = {"docx":"zip","xlsx":"zip","mov":"mp4"}.get(ext, ext)
    res.setdefault(t, collections.Counter())[kind] += 1
extra = [p for p,c in carved if p not in used]
for t,c in res.items():
    print(f"{t:7s} whole {c['whole']} overlong {c['overlong']} truncated {c['truncated']} damaged {c['damaged']} missed {c['missed']}")
tot = collections.Counter()
for c in res.values(): tot.update(c)
print(f"TOTAL   whole {tot['whole']} overlong {tot['overlong']} truncated {tot['truncated']} damaged {tot['damaged']} missed {tot['missed']}  (of {len(origs)}); other carved files: {len(extra)}")
if os.environ.get("DETAIL"):
    print("\n".join(detail))
    for p in extra[:60]: print("  extra", p, os.path.getsize(p))
