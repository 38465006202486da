"""Converts a CSV or TSV file into an .xlsx workbook in the Spreadsheets folder of the chat."""
import csv
import json
import os
import sys


def unique_output(folder, name):
    """A new path in `folder` (made when missing), claimed exclusively; never an existing file."""
    os.makedirs(folder, exist_ok=True)
    stem, ext = os.path.splitext(name)
    for n in range(1, 1000):
        path = os.path.join(folder, name if n == 1 else "%s_%d%s" % (stem, n, ext))
        try:
            os.close(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666))
            return path
        except FileExistsError:
            continue
    raise OSError("no free output name in " + folder)


def main(argv):
    if len(argv) < 3:
        print("Error: csv_to_xlsx needs a file path and an output folder.", file=sys.stderr)
        return 2
    try:
        from openpyxl import Workbook
    except ImportError:
        print("Error: the openpyxl Python package is required for .xlsx files (pip install openpyxl).", file=sys.stderr)
        return 1
    source, folder = argv[1], argv[2]
    try:
        raw = open(source, "rb").read()
    except OSError as exc:
        print("Error: cannot read %s: %s" % (source, exc.strerror), file=sys.stderr)
        return 1
    for encoding in ("utf-8-sig", "cp1252", "latin-1"):
        try:
            text = raw.decode(encoding)
            break
        except UnicodeDecodeError:
            continue
    delimiter = "\t" if source.lower().endswith(".tsv") else ","
    rows = list(csv.reader(text.splitlines(), delimiter=delimiter))
    wb = Workbook()
    ws = wb.active
    ws.title = "Data"
    for row in rows:
        converted = []
        for value in row:
            try:
                converted.append(int(value) if value.strip().lstrip("-").isdigit() else float(value))
            except ValueError:
                converted.append(value)
        ws.append(converted)
    if rows:
        ws.freeze_panes = "A2"
    path = unique_output(folder, os.path.splitext(os.path.basename(source))[0] + ".xlsx")
    try:
        wb.save(path)
    except Exception:
        os.unlink(path)
        raise
    print(json.dumps({"ok": True, "output_path": path, "output_filename": os.path.basename(path),
                      "rows": max(len(rows) - 1, 0)}, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
