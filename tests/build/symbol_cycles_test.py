#!/usr/bin/env python3
"""The symbol-cycle check over tiny archives built here: one pair that uses each other (the check
fails and names the cycle with a symbol per edge), one that uses the other one way only, with an
inline function both emit (the check passes), and uses checked against declared links (a use
reached through another declared library passes; an undeclared one fails and is named), by symbol
and by include: a header of inline code alone leaves no symbol, its include is the use.

    symbol_cycles_test.py <check_symbol_cycles.py> <C++ compiler>
"""

import pathlib
import subprocess
import sys
import tempfile

SHARED = "inline int shared(int n) { return n * 3 + 1; }\n"
TOP_USES_BOTTOM = {
    "libvt_top.a": "int bottom_entry();\nint top_entry() { return bottom_entry(); }\n",
    "libvt_middle.a": "int middle_entry() { return 2; }\n",
    "libvt_bottom.a": "int bottom_entry() { return 1; }\n",
}

CASES = {
    # name: ({archive: source}, expected exit status, texts the report must hold[, declared])
    "cycle": ({
        "libvt_upper.a": SHARED + "int lower_entry();\nint upper_entry(int n) { return n ? lower_entry() : shared(n); }\n",
        "libvt_lower.a": "int upper_entry(int);\nint lower_entry() { return upper_entry(0) + 1; }\n",
        "libvt_apart.a": "int apart() { return 7; }\n",
    }, 1, ["vt_lower -> vt_upper -> vt_lower", "vt_lower uses vt_upper: upper_entry(int)",
           "vt_upper uses vt_lower: lower_entry()"]),
    "one way": ({
        "libvt_upper.a": SHARED + "int lower_entry();\nint upper_entry(int n) { return n ? lower_entry() : shared(n); }\n",
        "libvt_lower.a": SHARED + "int lower_entry() { return shared(2); }\n",
    }, 0, ["2 libraries, 1 symbol edges, no cycle"]),
    "declared through another": (TOP_USES_BOTTOM, 0, ["no cycle, every use declared"],
                                 "vt_top: vt_middle\nvt_middle: vt_bottom\nvt_bottom: \n"),
    "undeclared": (TOP_USES_BOTTOM, 1, ["vt_top uses vt_bottom without declaring it: bottom_entry()"],
                   "vt_top: vt_middle\nvt_middle: \nvt_bottom: \n"),
}


# The include cases: top/top.cpp includes a header of bottom's that holds inline code only, so
# the archives show no use at all; a header of the same name as a source belongs to that source's
# library, and a part's header to the part wherever its folder is.
INCLUDE_TREE = {
    "top/top.cpp": '#include "bottom/inline_only.h"\n#include "top/top.h"\n'
                   "int top_entry() { return twice(1); }\n",
    "top/top.h": "int top_entry();\n",
    "middle/middle.cpp": '#include "top/part.h"\nint middle_entry() { return 2; }\n',
    "top/part.h": "inline int part_value() { return 4; }\n",
    "bottom/bottom.cpp": "int bottom_entry() { return 1; }\n",
    "bottom/inline_only.h": "inline int twice(int n) { return 2 * n; }\n",
}
INCLUDE_FILES = ("vt_top|{r}/top|{r}/top/top.cpp\nvt_middle|{r}/middle|{r}/middle/middle.cpp\n"
                 "vt_part||{r}/top/part.h\nvt_bottom|{r}/bottom|{r}/bottom/bottom.cpp\n")
INCLUDE_CASES = {
    # name: (declared, expected exit status, texts the report must hold)
    "include declared through another": ("vt_top: vt_middle\nvt_middle: vt_bottom vt_part\nvt_bottom: \nvt_part: \n",
                                         0, ["every use declared"]),
    "include undeclared": ("vt_top: vt_middle\nvt_middle: vt_part\nvt_bottom: \nvt_part: \n", 1,
                           ["vt_top uses vt_bottom without declaring it: top/top.cpp includes bottom/inline_only.h"]),
    "part header undeclared": ("vt_top: vt_middle vt_bottom\nvt_middle: vt_bottom\nvt_bottom: \nvt_part: \n", 1,
                               ["vt_middle uses vt_part without declaring it: middle/middle.cpp includes top/part.h"]),
}


def run_include_case(check, cxx, work, declared):
    work.mkdir()
    for name, text in INCLUDE_TREE.items():
        (work / name).parent.mkdir(parents=True, exist_ok=True)
        (work / name).write_text(text)
    for lib in ("top", "middle", "bottom"):
        obj = work / f"{lib}.o"
        subprocess.run([cxx, "-O0", "-I", str(work), "-c", str(work / lib / f"{lib}.cpp"), "-o", str(obj)],
                       check=True)
        subprocess.run(["ar", "rcs", str(work / f"libvt_{lib}.a"), str(obj)], check=True)
    (work / "declared.txt").write_text(declared)
    (work / "files.txt").write_text(INCLUDE_FILES.format(r=work))
    command = [sys.executable, check, "--declared", str(work / "declared.txt"), "--files",
               str(work / "files.txt"), "--root", str(work), str(work)]
    return subprocess.run(command, capture_output=True, text=True)


def run_case(check, cxx, work, archives, declared=None):
    work.mkdir()
    for archive, source in archives.items():
        src = work / (archive + ".cpp")
        obj = work / (archive + ".o")
        src.write_text(source)
        subprocess.run([cxx, "-O0", "-c", str(src), "-o", str(obj)], check=True)
        subprocess.run(["ar", "rcs", str(work / archive), str(obj)], check=True)
    command = [sys.executable, check, str(work)]
    if declared is not None:
        (work / "declared.txt").write_text(declared)
        command += ["--declared", str(work / "declared.txt")]
    return subprocess.run(command, capture_output=True, text=True)


def judge(name, result, status, texts):
    """The failures of one case: a wrong exit status, and each text its report lacks."""
    report = result.stdout + result.stderr
    failures = []
    if result.returncode != status:
        failures.append(f"{name}: exit {result.returncode}, expected {status}\n{report}")
    failures += [f"{name}: report lacks '{text}'\n{report}" for text in texts if text not in report]
    return failures


def main():
    check, cxx = sys.argv[1], sys.argv[2]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        for i, (name, (archives, status, texts, *declared)) in enumerate(CASES.items()):
            result = run_case(check, cxx, pathlib.Path(tmp) / str(i), archives, *declared)
            failures += judge(name, result, status, texts)
        for i, (name, (declared, status, texts)) in enumerate(INCLUDE_CASES.items()):
            result = run_include_case(check, cxx, pathlib.Path(tmp) / f"include{i}", declared)
            failures += judge(name, result, status, texts)
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
