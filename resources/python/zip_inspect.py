"""Reads only the central directory of a .zip archive and prints a JSON manifest with safety flags."""
import collections
import os
import stat
import sys
import zipfile

from vt_helper_common import EXECUTABLE_EXTENSIONS, ZIP_RATIO_CAP, answer, fail, source_name

LIST_CAP = 200


def flags_of(info):
    name = info.filename
    mode = info.external_attr >> 16
    parts = name.replace("\\", "/").split("/")
    return {
        "encrypted": bool(info.flag_bits & 0x1),
        "traversal": ".." in parts,
        "absolute": name.startswith("/") or name.startswith("\\") or (len(name) > 1 and name[1] == ":"),
        "symlink": stat.S_ISLNK(mode),
        "executable": os.path.splitext(name)[1].lower() in EXECUTABLE_EXTENSIONS or bool(mode & 0o111 and stat.S_ISREG(mode)),
        "backslash": "\\" in name,
        "high_ratio": info.compress_size > 0 and info.file_size / info.compress_size > ZIP_RATIO_CAP,
    }


def main(argv):
    if len(argv) < 2 or not argv[1]:
        return fail("Error: zip_inspect needs a .zip path.", 2)
    input_name = source_name(argv[1])
    try:
        with zipfile.ZipFile(argv[1]) as z:
            infos = z.infolist()
    except (OSError, zipfile.BadZipFile) as exc:
        return fail("Error: cannot read archive %s: %s" % (input_name, exc))
    files = [i for i in infos if not i.is_dir()]
    total = sum(i.file_size for i in files)
    packed = sum(i.compress_size for i in files)
    tops = sorted({i.filename.replace("\\", "/").split("/")[0] for i in infos if i.filename})
    extensions = collections.Counter(os.path.splitext(i.filename)[1].lower() or "(none)" for i in files)
    safety = collections.Counter()
    entries = []
    largest_ratio = 0.0
    for info in infos:
        f = flags_of(info)
        for key, on in f.items():
            safety[key] += int(on)
        ratio = info.file_size / info.compress_size if info.compress_size else 0.0
        largest_ratio = max(largest_ratio, ratio)
        if len(entries) < LIST_CAP:
            entries.append({"name": info.filename, "size": info.file_size, "compressed": info.compress_size,
                            "dir": info.is_dir(), "flags": [k for k, on in f.items() if on]})
    return answer(path=None, **{
        "source": input_name, "entry_count": len(infos), "file_count": len(files), "folder_count": len(infos) - len(files),
        "uncompressed_bytes": total, "compressed_bytes": packed,
        "compression_ratio": round(total / packed, 2) if packed else 0, "largest_entry_ratio": round(largest_ratio, 2),
        "top_level_entries": tops[:LIST_CAP], "single_root_folder": len(tops) == 1 and any(i.is_dir() or "/" in i.filename for i in infos),
        "extensions": dict(extensions.most_common(50)), "entries": entries, "entries_listed": len(entries),
        "safety": {"encrypted_entries": safety["encrypted"], "path_traversal_suspects": safety["traversal"] + safety["absolute"],
                   "symlinks": safety["symlink"], "executables": safety["executable"],
                   "high_ratio_entries": safety["high_ratio"], "backslash_separators": safety["backslash"]},
    })


if __name__ == "__main__":
    sys.exit(main(sys.argv))
