#!/usr/bin/env python3
"""Every command README.md gives, checked against the source tree and a build of it, without
running anything long: a script exists and parses, a program was built, a GoogleTest filter
selects cases, a CTest selection names tests, a CMake option is declared, a variable set before a
command is read by it. A command of a kind this check does not know fails it, so a command added
to the README is checked too.

    readme_commands_test.py <source dir> <build dir>
"""

import pathlib
import re
import shlex
import shutil
import subprocess
import sys

SOURCE = pathlib.Path(sys.argv[1]).resolve()
BUILD = pathlib.Path(sys.argv[2]).resolve()
PROGRAMS = ("./scripts/", "scripts/", "build/bin/", "ctest", "cmake", "xvfb-run", "cd ")
faults = []


def commands(text):
    """The commands of the README: code spans and indented code lines that start with a program
    (after any VAR=value), each split at `&&`."""
    pieces = re.findall(r"`([^`]+)`", re.sub(r"\s*\n\s*", " ", text))
    pieces += [line.strip() for line in text.splitlines() if line.startswith("    ") and line.strip()]
    for piece in pieces:
        piece = piece.split(" #", 1)[0].strip()
        for command in piece.split("&&"):
            words = shlex.split(command.strip())
            while words and re.fullmatch(r"[A-Z_]+=.*", words[0]):
                words = words[1:]
            if words and words[0].startswith(PROGRAMS) and "/resources/" not in words[0]:
                yield command.strip()


def read_by(name, paths):
    return any(name in path.read_text(errors="replace") for path in paths)


def check_assignments(command, words, script_files):
    while words and re.fullmatch(r"[A-Z_]+=.*", words[0]):
        name = words.pop(0).split("=", 1)[0]
        if not read_by(name, script_files):
            faults.append(f"{command}: nothing reads {name}")
    return words


def ctest_lists(command, args):
    args = [a for a in args if a != "--output-on-failure"]
    out = subprocess.run(["ctest", "-N", *args], cwd=BUILD, capture_output=True, text=True).stdout
    found = re.search(r"Total Tests: (\d+)", out)
    if not found or int(found.group(1)) == 0:
        faults.append(f"{command}: CTest selects no test\n{out}")


def program(command, words):
    path = BUILD / "bin" / re.sub(r"<[a-z ]+>", "*", words[0][len("build/bin/"):])
    matches = sorted(path.parent.glob(path.name))
    if not matches or not all(m.is_file() and m.stat().st_mode & 0o111 for m in matches):
        faults.append(f"{command}: {path} was not built")
        return
    filters = [w for w in words[1:] if w.startswith("--gtest_filter=")]
    if filters:
        out = subprocess.run([str(path), "--gtest_list_tests", *filters], capture_output=True, text=True).stdout
        if not re.search(r"^  \S", out, re.M):
            faults.append(f"{command}: the filter selects no case\n{out}")


def parses(script):
    if script.suffix == ".py":
        try:
            compile(script.read_text(), str(script), "exec")
            return True
        except SyntaxError:
            return False
    return subprocess.run(["bash", "-n", str(script)]).returncode == 0


def cmake_options(command, words):
    declared = "".join(p.read_text() for p in [SOURCE / "CMakeLists.txt", *(SOURCE / "cmake").glob("*.cmake")])
    for word in words:
        if word.startswith("-D"):
            name = word[2:].split("=", 1)[0]
            if not re.search(rf"option\({name}\b|set\({name}\b[^)]*CACHE", declared):
                faults.append(f"{command}: no option {name}")


def main():
    readme = (SOURCE / "README.md").read_text()
    script_files = [*(SOURCE / "scripts").glob("*"), SOURCE / "CMakeLists.txt", *(SOURCE / "cmake").glob("*.cmake")]
    cache = (BUILD / "CMakeCache.txt").read_text()
    checked = 0
    for command in commands(readme):
        if "bench" in command and "VT_BUILD_BENCH:BOOL=OFF" in cache:
            continue  # a build without the benchmarks
        checked += 1
        words = check_assignments(command, shlex.split(command), script_files)
        if words[0] == "cd":
            continue  # the folder is named by the command after it
        if words[0] == "xvfb-run":
            if not shutil.which("xvfb-run"):
                faults.append(f"{command}: no xvfb-run")
            words = [w for w in words[1:] if not w.startswith("-")]
        name = words[0].removeprefix("./")
        if name.startswith("scripts/"):
            script = SOURCE / name
            if not script.is_file() or (script.suffix != ".py" and not script.stat().st_mode & 0o111):
                faults.append(f"{command}: {script} is not a program")
            elif not parses(script):
                faults.append(f"{command}: {script} does not parse")
            elif name == "scripts/test.sh" and len(words) > 1:
                ctest_lists(command, words[1:])  # its arguments go to CTest
            elif name == "scripts/build.sh":
                for target in words[1:]:
                    program(command, ["build/bin/" + target])
        elif name.startswith("build/bin/"):
            program(command, words)
        elif name == "ctest":
            ctest_lists(command, words[1:])
        elif name == "cmake":
            cmake_options(command, words)
        else:
            faults.append(f"{command}: a command of a kind this check does not know")
    for fault in faults:
        print(fault)
    print(f"{checked} commands checked, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
