#!/usr/bin/env python3
"""compare.py E2E DISKS WORK [NAME-PART] [-v]: damages copies (in WORK) of the
lost-partition disks (DISKS: the images of lost-partitions.tar.zst, with the
disks make_images.sh adds under DISKS/extra),
runs testdisk (analyse and its deeper search, in batch mode) and
`torvane_e2e partitions` (the listing and each depth) on each, and compares
what each finds with the partitions the disk really holds, by file system and
start. Per case: how many real partitions each found, how many other finds
each reported, the real ones only testdisk found, only we found, and neither
found. NAME-PART runs the cases whose name holds it; -v prints every find."""
import os, re, shutil, struct, subprocess, sys

args = [a for a in sys.argv[1:] if a != '-v']
E2E, SRC, WORK = args[0], args[1], args[2]
only = args[3] if len(args) > 3 else None
os.makedirs(WORK, exist_ok=True)


def geo(img):
    g = {}
    for line in open(os.path.join(SRC, img + '.geometry')):
        line = line.strip()
        if line and not line.startswith('#') and '=' in line:
            k, v = line.split('=', 1)
            g[k] = v
    return g


def zero(path, sector, count=1):
    with open(path, 'r+b') as f:
        f.seek(sector * 512)
        f.write(bytes(512 * count))


def zero_bytes(path, off, n):
    with open(path, 'r+b') as f:
        f.seek(off)
        f.write(bytes(n))


def poke(path, off, data):
    with open(path, 'r+b') as f:
        f.seek(off)
        f.write(data)


def copy(img, name):
    dst = os.path.join(WORK, name + '.img')
    subprocess.run(['cp', '--sparse=always', os.path.join(SRC, img), dst], check=True)
    return dst


FSMAP = {'NTFS': 'NTFS', 'exFAT': 'exFAT', 'FAT32': 'FAT32', 'FAT16': 'FAT16', 'FAT12': 'FAT12'}


def testdisk(path, table):
    """(fs, start, size) of every partition testdisk's log shows."""
    log = os.path.join(WORK, 'testdisk.log')
    if os.path.exists(log):
        os.remove(log)
    subprocess.run(['testdisk', '/log', '/cmd', path, table + ',analyze,search'], cwd=WORK,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
    text = open(log, errors='replace').read().splitlines()
    heads, spt = 255, 63
    found = set()
    for i, line in enumerate(text):
        m = re.search(r'CHS (\d+) (\d+) (\d+)', line)
        if m and 'Disk' in line:
            heads, spt = int(m.group(2)), int(m.group(3))
        m = re.match(r'^ {5}(\S.*?)\s{2,}(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)', line)
        g = re.match(r'^ {5}(\S.*?)\s{2,}(\d+)\s+(\d+)\s+(\d+)(\s|$)', line)
        if m:
            c, h, s = int(m.group(2)), int(m.group(3)), int(m.group(4))
            start = (c * heads + h) * spt + s - 1
            size = int(m.group(8))
        elif g:
            start, size = int(g.group(2)), int(g.group(4))
        else:
            continue
        nxt = text[i + 1] if i + 1 < len(text) else ''
        fs = nxt.strip().split(',')[0].split()[0] if nxt.startswith('     ') else line.split()[0]
        found.add((fs, start, size))
    return found


def ours(path):
    """(listed or depth, fs, start) -> size of everything we list or find."""
    rows = {}
    for depth in ('standard', 'advanced', 'cylinder'):
        out = subprocess.run([E2E, 'partitions', '--image', path, '--depth', depth, '--listed'],
                             capture_output=True, text=True, timeout=600).stdout
        for line in out.splitlines():
            parts = line.split('\t')[0].split()
            if parts[0] == 'listed':
                rows.setdefault(('listed', parts[1], int(parts[2])), int(parts[3]))
            else:
                rows.setdefault((depth, parts[0], int(parts[1])), int(parts[2]))
    return rows


CASES = []
TRUTH = {}


def case(name, img, table='partition_i386'):
    def deco(fn):
        CASES.append((name, img, table, fn))
        return fn
    return deco


g_mbr, g_ext, g_chs, g_gpt = geo('lost-mbr.img'), geo('lost-ext.img'), geo('lost-chs.img'), geo('lost-gpt.img')
n = lambda g, k: int(g[k])

case('mbr-intact', 'lost-mbr.img')(lambda p: None)
case('mbr-zeroed', 'lost-mbr.img')(lambda p: zero(p, 0))
case('mbr-first-mib-zeroed', 'lost-mbr.img')(lambda p: zero(p, 0, 2048))
for k in ('p1', 'p2', 'p3', 'p4'):
    def f(p, k=k):
        zero(p, 0)
        zero(p, n(g_mbr, k + '.start'))
    case('mbr-zeroed+%s-%s-boot-zeroed' % (k, g_mbr[k + '.fs']), 'lost-mbr.img')(f)
case('mbr-second-entry-deleted', 'lost-mbr.img')(lambda p: zero_bytes(p, 446 + 16, 16))
case('ext-mbr-zeroed', 'lost-ext.img')(lambda p: zero(p, 0))
case('ext-first-ebr-zeroed', 'lost-ext.img')(lambda p: zero(p, n(g_ext, 'p5.ebr')))
case('ext-second-ebr-zeroed', 'lost-ext.img')(lambda p: zero(p, n(g_ext, 'p6.ebr')))
case('ext-third-ebr-zeroed', 'lost-ext.img')(lambda p: zero(p, n(g_ext, 'p7.ebr')))
def ext_link(p):
    # the first EBR's link entry pointed nowhere
    zero_bytes(p, n(g_ext, 'p5.ebr') * 512 + 446 + 16, 16)
case('ext-first-ebr-link-cut', 'lost-ext.img')(ext_link)
def ext_all(p):
    zero(p, 0)
    for k in ('p5', 'p6', 'p7'):
        zero(p, n(g_ext, k + '.ebr'))
case('ext-mbr-and-ebrs-zeroed', 'lost-ext.img')(ext_all)
case('chs-mbr-zeroed', 'lost-chs.img')(lambda p: zero(p, 0))
case('chs-second-ebr-zeroed', 'lost-chs.img')(lambda p: zero(p, n(g_chs, 'p6.ebr')))
def chs_boots(p):
    zero(p, 0)
    zero(p, n(g_chs, 'p5.start'))
    zero(p, n(g_chs, 'p6.start'))
case('chs-mbr+boots-zeroed', 'lost-chs.img')(chs_boots)
def chs_p1(p):
    zero(p, 0)
    zero(p, n(g_chs, 'p1.start'))
case('chs-mbr+fat16-boot-zeroed', 'lost-chs.img')(chs_p1)
case('gpt-intact', 'lost-gpt.img', 'partition_gpt')(lambda p: None)
case('gpt-primary-header-zeroed', 'lost-gpt.img', 'partition_gpt')(lambda p: zero(p, 1))
case('gpt-primary-zeroed', 'lost-gpt.img', 'partition_gpt')(lambda p: zero(p, 1, 33))
case('gpt-first-mib-zeroed', 'lost-gpt.img', 'partition_gpt')(lambda p: zero(p, 0, 2048))
case('gpt-primary-entry2-zeroed', 'lost-gpt.img', 'partition_gpt')(lambda p: zero_bytes(p, 2 * 512 + 128, 128))
def gpt_both(p):
    zero(p, 1, 33)
    zero(p, n(g_gpt, 'gpt.backup_entries_lba'))
case('gpt-both-arrays-damaged', 'lost-gpt.img', 'partition_gpt')(gpt_both)
def gpt_mbr_both(p):
    zero(p, 0, 34)
    zero(p, n(g_gpt, 'gpt.backup_lba'))
case('gpt-mbr+both-headers-zeroed', 'lost-gpt.img', 'partition_gpt')(gpt_mbr_both)
def gpt_ntfs(p):
    zero(p, 0, 34)
    zero(p, n(g_gpt, 'gpt.backup_lba'))
    zero(p, n(g_gpt, 'p2.start'))
case('gpt-all-tables+ntfs-boot-zeroed', 'lost-gpt.img', 'partition_gpt')(gpt_ntfs)
case('repartitioned', 'lost-repart.img')(lambda p: None)
case('repartitioned-mbr-zeroed', 'lost-repart.img')(lambda p: zero(p, 0))

TRUTH['extra/overlap.img'] = {('FAT32', 2048), ('NTFS', 71680), ('FAT16', 92160), ('exFAT', 112640), ('FAT16', 145408)}
case('overlap-new-over-deleted', 'extra/overlap.img')(lambda p: None)
case('overlap-new-over-deleted-mbr-zeroed', 'extra/overlap.img')(lambda p: zero(p, 0))
TRUTH['extra/disk4k.img'] = {('FAT16', 2048), ('NTFS', 34816), ('FAT32', 67584)}
case('4k-volumes-intact', 'extra/disk4k.img')(lambda p: None)
case('4k-volumes-mbr-zeroed', 'extra/disk4k.img')(lambda p: zero(p, 0))
def k4_boots(p):
    zero(p, 0)
    zero(p, 34816, 8)
    zero(p, 67584, 8)
case('4k-volumes-mbr+ntfs+fat32-boot-zeroed', 'extra/disk4k.img')(k4_boots)
TRUTH['extra/alltypes.img'] = {('FAT12', 2048), ('FAT16', 10240), ('FAT32', 51200), ('exFAT', 126976),
                               ('NTFS', 161792), ('ext4', 204800)}
case('alltypes-intact', 'extra/alltypes.img')(lambda p: None)
case('alltypes-mbr-zeroed', 'extra/alltypes.img')(lambda p: zero(p, 0))
case('alltypes-mbr+ebrs-zeroed', 'extra/alltypes.img')(lambda p: [zero(p, x) for x in (0, 124928, 159744, 202752)])

for name, img, table, fn in CASES:
    if only and only not in name:
        continue
    path = copy(img, name)
    fn(path)
    td = testdisk(path, table)
    us = ours(path)
    truth = TRUTH.get(img) or {(g[k + '.fs'], int(g[k + '.start'])) for g in [geo(img)]
                               for k in {kk.rsplit('.', 1)[0] for kk in g if kk.endswith('.fs')}}
    td_starts = {(t[0], t[1]) for t in td}
    our_starts = {(fs, st) for (_, fs, st) in us}
    td_true, our_true = truth & td_starts, truth & our_starts
    missed = sorted(td_true - our_starts)
    print('%-34s real %d  testdisk %d/%d (+%d other)  ours %d/%d (+%d other)  testdisk-only %s  ours-only %s  neither %s' % (
        name, len(truth), len(td_true), len(truth), len(td_starts - truth), len(our_true), len(truth),
        len(our_starts - truth), missed or '-', sorted(our_true - td_starts) or '-',
        sorted(truth - td_starts - our_starts) or '-'))
    if '-v' in sys.argv:
        for t in sorted(td):
            print('    td', t)
        for k, v in sorted(us.items(), key=lambda kv: (kv[0][2], kv[0][0])):
            print('    us', k, v)
    os.remove(path)
