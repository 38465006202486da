"""Summarises a CSV or TSV file as JSON: encoding, delimiter, columns, row count, sample rows."""
import sys

from vt_helper_common import answer, fail, read_table, source_name

SAMPLE_ROWS = 5


def main(argv):
    if len(argv) < 2 or not argv[1]:
        return fail("Error: csv_inspect needs a CSV or TSV file path.", 2)
    input_name = source_name(argv[1])
    try:
        encoding, delimiter, rows = read_table(argv[1], input_name)
    except OSError as exc:
        return fail("Error: cannot read %s: %s" % (input_name, exc.strerror))
    header = rows[0] if rows else []
    return answer(path=None, source=input_name, encoding=encoding, delimiter=delimiter, columns=header,
                  column_count=len(header), row_count=max(len(rows) - 1, 0), sample_rows=rows[1:1 + SAMPLE_ROWS])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
