#!/usr/bin/env python3
"""Fails when the program's static libraries use each other in a cycle, or undeclared.

Reads `nm` of every libvt_*.a under the given folders (or the given .a files), maps each symbol a
library leaves undefined to the library that defines it, and looks for cycles in the resulting
graph. A cycle is printed as its libraries in order, with one symbol for each edge; the exit
status is then 1. Weak definitions (inline functions, templates, vtables emitted wherever they
are used) say nothing about which library owns a symbol and are left out.

With --declared FILE (lines "lib: dep dep ...", as the build writes them), a library that uses
another's symbols without reaching it through its declared links fails the check too: the link
would then hold only by the order the linker happens to see the libraries in.

With --files FILE as well (lines "lib|folder|file;file...", as the build writes them), a library
whose files include another library's header without reaching it through its declared links
fails too: a use of inline code, a template or a record leaves no symbol to see. A header belongs
to the library that names it among its files, else to the one whose source of the same name it
declares, else to the library of the deepest folder that holds it.

    check_symbol_cycles.py [--nm NM] [--declared FILE [--files FILE]] <folder or libvt_*.a>...
"""

import argparse
import concurrent.futures
import os
import pathlib
import re
import subprocess
import sys

# nm letters of definitions that belong to one library (weak ones, W/V/w/v, do not).
STRONG = set("TDBRGSCui")


def read_archive(nm, path):
    """(defined, undefined): the strongly defined and the undefined symbols of one archive."""
    out = subprocess.run([nm, "-g", "-P", str(path)], check=True, capture_output=True,
                         text=True).stdout
    defined, undefined = set(), set()
    for line in out.splitlines():
        parts = line.split()
        # Member headers ("lib.a[obj.o]:") and blank lines carry no symbol.
        if len(parts) < 2 or line.endswith(":"):
            continue
        name, kind = parts[0], parts[1]
        if kind == "U":
            undefined.add(name)
        elif kind in STRONG:
            defined.add(name)
    return defined, undefined - defined


def library_name(path):
    name = path.name
    return name[3:-2] if name.startswith("lib") and name.endswith(".a") else name


def symbol_graph(nm, archives):
    """{library: {used library: one symbol of the use}}."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        read = pool.map(lambda a: read_archive(nm, a), archives)
        tables = {library_name(a): t for a, t in zip(archives, read)}
    owner = {}
    for lib, (defined, _) in tables.items():
        for sym in defined:
            owner.setdefault(sym, lib)
    graph = {lib: {} for lib in tables}
    for lib, (_, undefined) in tables.items():
        for sym in sorted(undefined):
            other = owner.get(sym)
            if other and other != lib:
                graph[lib].setdefault(other, sym)
    return graph


def cycles(graph):
    """One cycle (a list of libraries) in each strongly connected group of more than one."""
    index, low, stack, on_stack, groups = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in sorted(graph[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                groups.append(set(group))

    sys.setrecursionlimit(10000)
    for v in sorted(graph):
        if v not in index:
            visit(v)

    found = []
    for group in groups:
        start = min(group)
        # Shortest way back to `start` inside the group.
        paths = {start: [start]}
        todo = [start]
        cycle = None
        while todo and cycle is None:
            v = todo.pop(0)
            for w in sorted(graph[v]):
                if w == start:
                    cycle = paths[v]
                    break
                if w in group and w not in paths:
                    paths[w] = paths[v] + [w]
                    todo.append(w)
        found.append(cycle)
    return found


def read_declared(path):
    """{library: set of libraries it declares it links}."""
    declared = {}
    for line in path.read_text().splitlines():
        lib, sep, deps = line.partition(":")
        if sep:
            declared[lib.strip()] = set(deps.split())
    return declared


def reached(lib, declared):
    """The libraries `lib` reaches through its declared links, directly or further down."""
    reach, todo = set(), list(declared.get(lib, ()))
    while todo:
        d = todo.pop()
        if d not in reach:
            reach.add(d)
            todo.extend(declared.get(d, ()))
    return reach


def undeclared_uses(graph, declared):
    """[(library, used library, symbol)] for each use not reached through declared links. Only
    the libraries the declarations name are checked (test-support archives declare nothing)."""
    found = []
    for lib in sorted(l for l in graph if l in declared):
        reach = reached(lib, declared)
        for other, sym in sorted(graph[lib].items()):
            if other in declared and other not in reach:
                found.append((lib, other, sym))
    return found


def read_files(path):
    """({library: folder or None}, {file: library}) from the build's list of library files."""
    folders, owner = {}, {}
    for line in path.read_text().splitlines():
        parts = line.split("|")
        if len(parts) != 3:
            continue
        lib, folder, files = parts
        folders[lib] = pathlib.Path(folder) if folder else None
        for f in files.split(";"):
            if f:
                owner.setdefault(pathlib.Path(f), lib)
    return folders, owner


INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def header_owner(header, folders, owner):
    if header in owner:
        return owner[header]
    source = header.with_suffix(".cpp")
    if source in owner:
        return owner[source]
    best, depth = None, -1
    for lib, folder in folders.items():
        if folder and header.is_relative_to(folder) and len(folder.parts) > depth:
            best, depth = lib, len(folder.parts)
    return best


def undeclared_includes(root, declared, folders, owner):
    """[(library, used library, "file includes header")] for each header of another library that a
    library's files include without reaching that library through declared links."""
    found = []
    files_of = {}
    for f, lib in owner.items():
        files_of.setdefault(lib, set()).add(f)
        if f.suffix == ".cpp" and f.with_suffix(".h").exists():
            files_of[lib].add(f.with_suffix(".h"))
    for lib in sorted(files_of):
        if lib not in declared:
            continue
        reach = reached(lib, declared)
        seen = set()
        for f in sorted(files_of[lib]):
            try:
                text = f.read_text(errors="replace")
            except OSError:
                continue
            for name in INCLUDE.findall(text):
                header = root / name
                if not header.exists():
                    continue
                other = header_owner(header, folders, owner)
                if other and other != lib and other in declared and other not in reach and other not in seen:
                    seen.add(other)
                    found.append((lib, other, f"{f.relative_to(root)} includes {name}"))
    return found


def demangle(symbols):
    try:
        out = subprocess.run(["c++filt"], input="\n".join(symbols), capture_output=True,
                             text=True, check=True).stdout.splitlines()
        return out if len(out) == len(symbols) else symbols
    except (OSError, subprocess.CalledProcessError):
        return symbols


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nm", default="nm")
    parser.add_argument("--declared", type=pathlib.Path)
    parser.add_argument("--files", type=pathlib.Path)
    parser.add_argument("--root", type=pathlib.Path, help="the folder includes are read from "
                        "(default: the common folder of the library folders)")
    parser.add_argument("paths", nargs="+", type=pathlib.Path)
    args = parser.parse_args(argv)
    if args.files and not args.declared:
        parser.error("--files goes with --declared")

    archives = []
    for p in args.paths:
        archives += sorted(p.rglob("libvt_*.a")) if p.is_dir() else [p]
    if not archives:
        print("no libvt_*.a found under " + " ".join(map(str, args.paths)), file=sys.stderr)
        return 2

    graph = symbol_graph(args.nm, archives)
    found = cycles(graph)
    declared = read_declared(args.declared) if args.declared else {}
    hidden = undeclared_uses(graph, declared) if args.declared else []
    included = []
    if args.files:
        folders, owner = read_files(args.files)
        root = args.root
        if root is None:
            known = [str(f) for f in folders.values() if f]
            root = pathlib.Path(os.path.commonpath(known)) if known else pathlib.Path("/")
        included = undeclared_includes(root, declared, folders, owner)
    edges = sum(len(v) for v in graph.values())
    if not found and not hidden and not included:
        checked = ", every use declared" if args.declared else ""
        print(f"{len(graph)} libraries, {edges} symbol edges, no cycle{checked}")
        return 0
    for (lib, other, _), sym in zip(hidden, demangle([h[2] for h in hidden])):
        print(f"{lib} uses {other} without declaring it: {sym}")
    for lib, other, where in included:
        print(f"{lib} uses {other} without declaring it: {where}")
    if hidden or included:
        print("Declare the link in the using library's CMakeLists.txt, or move the piece it uses "
              "into a library it already links.")
    if not found:
        return 1
    for cycle in found:
        print("Libraries using each other in a cycle: " + " -> ".join(cycle + [cycle[0]]))
        pairs = list(zip(cycle, cycle[1:] + cycle[:1]))
        names = demangle([graph[a][b] for a, b in pairs])
        for (a, b), sym in zip(pairs, names):
            print(f"  {a} uses {b}: {sym}")
    print("Move the shared piece into a library below both, or hand the higher one's code down "
          "as a function.")
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
