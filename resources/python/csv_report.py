"""Writes a Markdown report of a CSV or TSV file into the Documents folder of the chat."""
import csv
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


def read_rows(path):
    raw = open(path, "rb").read()
    for encoding in ("utf-8-sig", "cp1252", "latin-1"):
        try:
            text = raw.decode(encoding)
            break
        except UnicodeDecodeError:
            continue
    delimiter = "\t" if path.lower().endswith(".tsv") else ","
    if delimiter == ",":
        try:
            delimiter = csv.Sniffer().sniff(text[:65536], delimiters=",;\t|").delimiter
        except csv.Error:
            pass
    return list(csv.reader(text.splitlines(), delimiter=delimiter))


def number(value):
    try:
        return float(value.replace(",", ""))
    except (ValueError, AttributeError):
        return None


def cell(text):
    return str(text).replace("|", "\\|").replace("\n", " ")


def main(argv):
    if len(argv) < 3:
        print("Error: csv_report needs a file path and an output folder.", file=sys.stderr)
        return 2
    source, folder = argv[1], argv[2]
    try:
        rows = read_rows(source)
    except OSError as exc:
        print("Error: cannot read %s: %s" % (source, exc.strerror), file=sys.stderr)
        return 1
    header = rows[0] if rows else []
    body = rows[1:]
    lines = ["# Report: %s" % os.path.basename(source), "", "- Rows: %d" % len(body), "- Columns: %d" % len(header), ""]
    lines += ["## Columns", "", "| Column | Filled | Numeric | Min | Max | Mean |", "|---|---|---|---|---|---|"]
    for i, name in enumerate(header):
        values = [r[i] for r in body if i < len(r) and r[i].strip()]
        nums = [v for v in (number(x) for x in values) if v is not None]
        if nums and len(nums) == len(values):
            stats = "yes | %g | %g | %g" % (min(nums), max(nums), sum(nums) / len(nums))
        else:
            stats = "no |  |  | "
        lines.append("| %s | %d | %s |" % (cell(name), len(values), stats))
    lines += ["", "## First rows", ""]
    if header:
        lines.append("| " + " | ".join(cell(h) for h in header) + " |")
        lines.append("|" + "---|" * len(header))
        for r in body[:10]:
            lines.append("| " + " | ".join(cell(v) for v in r) + " |")
    name = os.path.splitext(os.path.basename(source))[0] + "_report.md"
    path, out = unique_output(folder, name)
    with out:
        out.write("\n".join(lines) + "\n")
    print(json.dumps({"ok": True, "output_path": path, "output_filename": os.path.basename(path),
                      "rows": len(body), "columns": len(header)}, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
