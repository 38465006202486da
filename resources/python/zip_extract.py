"""Extracts a .zip archive into a new per-archive folder of the chat's Extracted folder.

Two passes: the first refuses the whole archive, writing nothing, when any entry is a path
traversal, an absolute path, a symbolic link, encrypted or above the compression-ratio cap; the
second streams every entry with a running byte cap that stops an archive lying about its sizes.
"""
import os
import shutil
import stat
import sys
import zipfile

from vt_helper_common import EXECUTABLE_EXTENSIONS, ZIP_RATIO_CAP, answer, fail, source_name

TOTAL_BYTE_CAP = 1 << 30
CHUNK = 1 << 16


def refusal(info):
    name = info.filename
    parts = name.replace("\\", "/").split("/")
    if name.startswith("/") or name.startswith("\\") or (len(name) > 1 and name[1] == ":"):
        return "absolute path"
    if ".." in parts:
        return "path traversal"
    if stat.S_ISLNK(info.external_attr >> 16):
        return "symbolic link"
    if info.flag_bits & 0x1:
        return "encrypted"
    if info.compress_size > 0 and info.file_size / info.compress_size > ZIP_RATIO_CAP:
        return "compression ratio over %d" % ZIP_RATIO_CAP
    if info.compress_size == 0 and info.file_size > 0:
        return "compression ratio over %d" % ZIP_RATIO_CAP
    return None


def new_folder(parent, name):
    os.makedirs(parent, exist_ok=True)
    for n in range(1, 1000):
        path = os.path.join(parent, name if n == 1 else "%s_%d" % (name, n))
        try:
            os.mkdir(path)
            return path
        except FileExistsError:
            continue
    raise OSError("no free folder name in " + parent)


def main(argv):
    if len(argv) < 3:
        return fail("Error: zip_extract needs a .zip path and an output folder.", 2)
    input_name = source_name(argv[1])
    try:
        archive = zipfile.ZipFile(argv[1])
    except (OSError, zipfile.BadZipFile) as exc:
        return fail("Error: cannot read archive %s: %s" % (input_name, exc))
    with archive:
        infos = archive.infolist()
        problems = ["%s (%s)" % (i.filename, why) for i in infos for why in [refusal(i)] if why]
        if problems:
            return fail("Error: archive refused, nothing was extracted. Unsafe entries: " + "; ".join(problems[:20]))
        stem = os.path.splitext(os.path.basename(input_name))[0] or "archive"
        target = new_folder(argv[2], stem)
        real_target = os.path.realpath(target)
        written = 0
        files = 0
        executables = []
        try:
            for info in infos:
                dest = os.path.realpath(os.path.join(target, info.filename.replace("\\", "/")))
                if not dest.startswith(real_target + os.sep):
                    raise ValueError("entry escapes the target folder: " + info.filename)
                if info.is_dir():
                    os.makedirs(dest, exist_ok=True)
                    continue
                os.makedirs(os.path.dirname(dest), exist_ok=True)
                with archive.open(info) as src, open(dest, "xb") as out:
                    while True:
                        block = src.read(CHUNK)
                        if not block:
                            break
                        written += len(block)
                        if written > TOTAL_BYTE_CAP:
                            raise ValueError("the archive expands beyond %d bytes" % TOTAL_BYTE_CAP)
                        out.write(block)
                files += 1
                if os.path.splitext(info.filename)[1].lower() in EXECUTABLE_EXTENSIONS:
                    executables.append(info.filename)
        except (OSError, ValueError, zipfile.BadZipFile) as exc:
            shutil.rmtree(target, ignore_errors=True)
            return fail("Error: extraction stopped and its files were removed: %s" % exc)
    return answer(path=None, output_dir=target, files=files, bytes=written, executables=executables)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
