#!/usr/bin/env python3
"""Fails when the files under src/ break the one-way layering of folders.

Every file under src/ takes part, GUI files included. A folder is a node; a
file in folder A that includes a header in folder B is an edge A -> B. A
file is a GUI file when it includes a Qt header, directly or through headers
of src/. A GUI file that does not yet sit in a GUI folder (src/app/,
src/app/ui/, a subsystem's gui/ subfolder, or src/ itself for main.cpp)
counts as a member of its folder's gui/ subfolder, so that the GUI half and
the core half of a folder are two nodes.

Checks:
  - no cycle between folders;
  - no core file includes a GUI file;
  - nothing but src/main.cpp includes a header of src/app/ (the roof);
  - src/app/ui/ (the floor) includes no GUI file outside src/app/ui/;
  - the file-system modules (src/fsrecovery/fat/, exfat/, ntfs/) include
    nothing of src/results/: the results list and save through the modules,
    and the save and list primitives the modules use are below both
    (src/savekit/, src/fsrecovery/module/).
With --gui-layout also:
  - every GUI file sits in a GUI folder, and every file in a gui/ folder is
    a GUI file or the header or source beside one.

Prints every fault found and exits 1; exits 0 when there is none.
Usage: check-include-cycles.py [--gui-layout] [src-folder]
"""
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
QT_INCLUDE = re.compile(r"^\s*#\s*include\s*<Q[A-Za-z0-9_/]*(\.h)?>", re.M)
ROOF = "app"
FLOOR = "app/ui"
# The file-system modules, and the folder above them they must not include.
MODULES = ("fsrecovery/fat", "fsrecovery/exfat", "fsrecovery/ntfs")
ABOVE_MODULES = "results"


def in_gui_folder(folder):
    return folder in ("", ROOF, FLOOR) or folder == "gui" or folder.endswith("/gui")


def in_folder(rel, folders):
    """Whether `rel` lies in one of `folders` or below it."""
    return any(rel.startswith(folder + "/") for folder in folders)


def read_tree(root):
    texts = {}
    for dirpath, _, names in os.walk(root):
        for name in names:
            if name.endswith((".h", ".cpp")):
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root).replace(os.sep, "/")
                with open(path, encoding="utf-8") as f:
                    texts[rel] = f.read()
    return texts


def gui_files(texts, includes):
    """Files that include Qt, directly or through headers of the tree."""
    gui = {rel for rel, text in texts.items() if QT_INCLUDE.search(text)}
    changed = True
    while changed:
        changed = False
        for rel, incs in includes.items():
            if rel not in gui and any(inc in gui for inc in incs):
                gui.add(rel)
                changed = True
    return gui


def node_of(rel, gui):
    folder = os.path.dirname(rel)
    if rel in gui and not in_gui_folder(folder):
        return folder + "/gui"
    return folder or "."


def find_cycles(edges):
    # Tarjan's strongly connected components: every component of more than
    # one folder is a cycle.
    index, low, stack, on_stack, comps = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in edges.get(v, {}):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                comp.append(w)
                if w == v:
                    break
            if len(comp) > 1:
                comps.append(sorted(comp))

    sys.setrecursionlimit(10000)
    for v in sorted(set(edges) | {w for d in edges.values() for w in d}):
        if v not in index:
            visit(v)
    return comps


def main(argv):
    args = [a for a in argv if not a.startswith("--")]
    gui_layout = "--gui-layout" in argv
    root = os.path.normpath(args[0]) if args else os.path.normpath(ROOT)
    texts = read_tree(root)
    # Only includes of files of the tree count; the rest are system or
    # third-party headers.
    includes = {rel: [inc for inc in INCLUDE.findall(text) if inc in texts] for rel, text in texts.items()}
    gui = gui_files(texts, includes)
    faults = []

    edges = {}  # folder -> {folder: example "file includes header"}
    for rel in sorted(texts):
        src = node_of(rel, gui)
        for inc in includes[rel]:
            dst = node_of(inc, gui)
            if dst != src:
                edges.setdefault(src, {}).setdefault(dst, f"{rel} includes {inc}")
            if rel not in gui and inc in gui:
                faults.append(f"core file includes a GUI file: {rel} includes {inc}")
            if os.path.dirname(inc) == ROOF and rel != "main.cpp" and os.path.dirname(rel) != ROOF:
                faults.append(f"only the program's top includes the main window's folder: {rel} includes {inc}")
            if os.path.dirname(rel) == FLOOR and inc in gui and os.path.dirname(inc) != FLOOR:
                faults.append(f"the shared controls include a window above them: {rel} includes {inc}")
            if in_folder(rel, MODULES) and in_folder(inc, (ABOVE_MODULES,)):
                faults.append(f"a file-system module includes the results above it (the save and list primitives it "
                              f"needs belong in savekit/ or fsrecovery/module/): {rel} includes {inc}")
        if gui_layout:
            folder = os.path.dirname(rel)
            if rel in gui and not in_gui_folder(folder):
                faults.append(f"GUI file outside a gui/ folder: {rel}")
            stem = rel.rsplit(".", 1)[0]
            partner_gui = any(other in gui for other in (stem + ".h", stem + ".cpp"))
            if not partner_gui and (folder == "gui" or folder.endswith("/gui")):
                faults.append(f"GUI-free file in a gui/ folder: {rel}")

    for comp in find_cycles(edges):
        faults.append("include cycle between folders: " + ", ".join(comp))
        members = set(comp)
        for v in comp:
            for w, why in sorted(edges.get(v, {}).items()):
                if w in members:
                    faults.append(f"  {v} -> {w}: {why}")

    if not faults:
        print("no include cycle between folders; the GUI and core layers are kept apart")
        return 0
    for fault in faults:
        print(fault)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
