"""Writes a Markdown report covering every sheet of an .xlsx workbook into the Documents folder."""
import json
import os
import sys


def unique_output(folder, name):
    """A new file in `folder` (made when missing); an existing file is never overwritten."""
    os.makedirs(folder, exist_ok=True)
    stem, ext = os.path.splitext(name)
    for n in range(1, 1000):
        path = os.path.join(folder, name if n == 1 else "%s_%d%s" % (stem, n, ext))
        try:
            return path, os.fdopen(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666), "w", encoding="utf-8")
        except FileExistsError:
            continue
    raise OSError("no free output name in " + folder)


def cell(value):
    return "" if value is None else str(value).replace("|", "\\|").replace("\n", " ")


def main(argv):
    if len(argv) < 3:
        print("Error: xlsx_report needs a workbook path and an output folder.", file=sys.stderr)
        return 2
    try:
        from openpyxl import load_workbook
    except ImportError:
        print("Error: the openpyxl Python package is required for .xlsx files (pip install openpyxl).", file=sys.stderr)
        return 1
    try:
        wb = load_workbook(argv[1], read_only=True, data_only=True)
    except Exception as exc:
        print("Error: cannot open workbook %s: %s" % (argv[1], exc), file=sys.stderr)
        return 1
    lines = ["# Workbook report: %s" % os.path.basename(argv[1]), ""]
    for ws in wb.worksheets:
        rows = [list(r) for r in ws.iter_rows(values_only=True)]
        lines += ["## Sheet: %s" % ws.title, "", "- Rows: %d" % max(len(rows) - 1, 0),
                  "- Columns: %d" % (len(rows[0]) if rows else 0), ""]
        if rows:
            lines.append("| " + " | ".join(cell(v) for v in rows[0]) + " |")
            lines.append("|" + "---|" * len(rows[0]))
            for r in rows[1:11]:
                lines.append("| " + " | ".join(cell(v) for v in r) + " |")
            lines.append("")
    name = os.path.splitext(os.path.basename(argv[1]))[0] + "_report.md"
    path, out = unique_output(argv[2], name)
    with out:
        out.write("\n".join(lines) + "\n")
    print(json.dumps({"ok": True, "output_path": path, "output_filename": os.path.basename(path),
                      "sheets": len(wb.worksheets)}, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
