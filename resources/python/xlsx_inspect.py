"""Summarises every sheet of an .xlsx workbook as JSON: name, dimensions, columns, sample rows."""
import datetime
import sys

from vt_helper_common import OPENPYXL_MISSING, answer, fail, source_name

SAMPLE_ROWS = 5


def plain(value):
    if isinstance(value, (datetime.date, datetime.datetime, datetime.time)):
        return value.isoformat()
    return value


def main(argv):
    if len(argv) < 2 or not argv[1]:
        return fail("Error: xlsx_inspect needs a workbook path.", 2)
    input_name = source_name(argv[1])
    try:
        from openpyxl import load_workbook
    except ImportError:
        return fail(OPENPYXL_MISSING)
    try:
        wb = load_workbook(open(argv[1], "rb"), read_only=True, data_only=True)
    except Exception as exc:
        return fail("Error: cannot open workbook %s: %s" % (input_name, exc))
    sheets = []
    for ws in wb.worksheets:
        rows = []
        for i, row in enumerate(ws.iter_rows(values_only=True)):
            if i > SAMPLE_ROWS:
                break
            rows.append([plain(v) for v in row])
        sheets.append({
            "name": ws.title,
            "dimensions": ws.calculate_dimension() if hasattr(ws, "calculate_dimension") else "",
            "max_row": ws.max_row,
            "max_column": ws.max_column,
            "columns": rows[0] if rows else [],
            "sample_rows": rows[1:],
        })
    return answer(path=None, source=input_name, sheet_count=len(sheets), sheets=sheets)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
