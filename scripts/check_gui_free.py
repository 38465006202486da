#!/usr/bin/env python3
"""Fails when a library outside the gui/ folders, or a GUI-free program, needs the wx GUI.

Reads a list written by the build (one "<kind> <path>" a line):
    free-lib <libvt_x.a>       a library of code outside gui/ folders
    links-gui <libvt_x.a>      such a library that links the wx GUI, itself or through another
    free-program <program>     a program that opens no window
    gui-lib <libvt_x_gui.a>    a library of window code
    wx-gui <libwx_gtk3u_x.so>  a wx GUI shared library
    planted-lib / planted-program   a GUI library and program, for --self-test
A library that links the wx GUI fails; a free library fails when it leaves undefined a symbol that a wx GUI library or a library of
window code defines; a free program fails when `ldd` shows it loads a wx GUI library or GTK.
With --self-test the planted entries must fail and the exit status says whether they did.

    check_gui_free.py [--nm NM] [--self-test] <list>
"""

import argparse
import concurrent.futures
import os
import re
import subprocess
import sys

STRONG = set("TDBRGSCui")
GTK = re.compile(r"^\s*(libgtk-3|libgdk-3|libwx_gtk\w*)[^ ]*\.so")


def symbols(nm, path, dynamic=False):
    """(defined, undefined) symbols of an archive or, with `dynamic`, of a shared library."""
    args = [nm, "-g", "-P"] + (["-D"] if dynamic else []) + [path]
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    defined, undefined = set(), set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) < 2 or line.endswith(":"):
            continue
        name = parts[0].split("@", 1)[0]  # shared libraries version their symbols
        if parts[1] == "U":
            undefined.add(name)
        elif parts[1] in STRONG or (dynamic and parts[1] in "TDBRVWi"):
            defined.add(name)
    return defined, undefined - defined


def library_faults(nm, libs, gui_owner):
    faults = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for lib, (_, undefined) in zip(libs, pool.map(lambda l: symbols(nm, l), libs)):
            used = sorted((s, gui_owner[s]) for s in undefined if s in gui_owner)
            if used:
                sym, owner = used[0]
                faults.append(f"{os.path.basename(lib)} uses {len(used)} symbol(s) of "
                              f"{os.path.basename(owner)}, e.g. {sym}")
    return faults


def program_faults(programs):
    faults = []
    for prog in programs:
        out = subprocess.run(["ldd", prog], capture_output=True, text=True).stdout
        loaded = sorted({m.group(1) for m in map(GTK.match, out.splitlines()) if m})
        if loaded:
            faults.append(f"{os.path.basename(prog)} loads {', '.join(loaded)}")
    return faults


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nm", default="nm")
    ap.add_argument("--self-test", action="store_true")
    ap.add_argument("list")
    args = ap.parse_args()
    entries = {}
    with open(args.list) as f:
        for line in f:
            if line.strip():
                kind, path = line.split(None, 1)
                entries.setdefault(kind, []).append(path.strip())
    gui_owner = {}
    for kind, dynamic in (("wx-gui", True), ("gui-lib", False)):
        for path in entries.get(kind, []):
            for sym in symbols(args.nm, path, dynamic)[0]:
                gui_owner.setdefault(sym, path)
    if not gui_owner:
        print("no wx GUI library found to check against", file=sys.stderr)
        return 1
    prefix = "planted-" if args.self_test else "free-"
    faults = [f"{os.path.basename(lib)} is outside gui/ but links the wx GUI libraries"
              for lib in ([] if args.self_test else entries.get("links-gui", []))]
    faults += library_faults(args.nm, entries.get(prefix + "lib", []), gui_owner)
    faults += program_faults(entries.get(prefix + "program", []))
    if args.self_test:
        expected = len(entries.get("planted-lib", [])) + len(entries.get("planted-program", []))
        print("\n".join(faults))
        if expected == 0 or len(faults) != expected:
            print(f"the check flagged {len(faults)} of {expected} planted GUI entries", file=sys.stderr)
            return 1
        return 0
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print("Only code under an area's gui/ folder may use the wx GUI libraries: keep colours, "
              "sizes and images below the GUI as plain values.", file=sys.stderr)
        return 1
    print(f"{len(entries.get('free-lib', []))} libraries and {len(entries.get('free-program', []))} "
          "programs need no wx GUI library")
    return 0


if __name__ == "__main__":
    sys.exit(main())
