#!/usr/bin/env python3
"""The symbol-cycle check over tiny archives built here: one pair that uses each other (the check
fails and names the cycle with a symbol per edge), one that uses the other one way only, with an
inline function both emit (the check passes), and uses checked against declared links (a use
reached through another declared library passes; an undeclared one fails and is named).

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


def main():
    check, cxx = sys.argv[1], sys.argv[2]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        for i, (name, (archives, status, texts, *declared)) in enumerate(CASES.items()):
            result = run_case(check, cxx, pathlib.Path(tmp) / str(i), archives, *declared)
            report = result.stdout + result.stderr
            if result.returncode != status:
                failures.append(f"{name}: exit {result.returncode}, expected {status}\n{report}")
            for text in texts:
                if text not in report:
                    failures.append(f"{name}: report lacks '{text}'\n{report}")
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
