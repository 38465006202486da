"""Summarises a CSV or TSV file as JSON: encoding, delimiter, columns, row count, sample rows."""
import csv
import json
import sys

SAMPLE_ROWS = 5


def read_table(path):
    raw = open(path, "rb").read()
    for encoding in ("utf-8-sig", "cp1252", "latin-1"):
        try:
            text = raw.decode(encoding)
            break
        except UnicodeDecodeError:
            continue
    head = text[:65536]
    if path.lower().endswith(".tsv"):
        delimiter = "\t"
    else:
        try:
            delimiter = csv.Sniffer().sniff(head, delimiters=",;\t|").delimiter
        except csv.Error:
            delimiter = ","
    rows = list(csv.reader(text.splitlines(), delimiter=delimiter))
    return encoding, delimiter, rows


def main(argv):
    if len(argv) < 2 or not argv[1]:
        print("Error: csv_inspect needs a CSV or TSV file path.", file=sys.stderr)
        return 2
    try:
        encoding, delimiter, rows = read_table(argv[1])
    except OSError as exc:
        print("Error: cannot read %s: %s" % (argv[1], exc.strerror), file=sys.stderr)
        return 1
    header = rows[0] if rows else []
    body = rows[1:]
    print(json.dumps({
        "path": argv[1],
        "encoding": encoding,
        "delimiter": delimiter,
        "columns": header,
        "column_count": len(header),
        "row_count": len(body),
        "sample_rows": body[:SAMPLE_ROWS],
    }, indent=2, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
