"""Writes a Markdown report covering every sheet of an .xlsx workbook into the Documents folder."""
import os
import sys

from vt_helper_common import OPENPYXL_MISSING, answer, fail, markdown_table, source_name, write_text_output


def main(argv):
    if len(argv) < 3:
        return fail("Error: xlsx_report needs a workbook path and an output folder.", 2)
    input_name = source_name(argv[1])
    try:
        from openpyxl import load_workbook
    except ImportError:
        return fail(OPENPYXL_MISSING)
    try:
        wb = load_workbook(open(argv[1], "rb"), read_only=True, data_only=True)
    except Exception as exc:
        return fail("Error: cannot open workbook %s: %s" % (input_name, exc))
    lines = ["# Workbook report: %s" % os.path.basename(input_name), ""]
    for ws in wb.worksheets:
        rows = [list(r) for r in ws.iter_rows(values_only=True)]
        lines += ["## Sheet: %s" % ws.title, "", "- Rows: %d" % max(len(rows) - 1, 0),
                  "- Columns: %d" % (len(rows[0]) if rows else 0), ""]
        lines += markdown_table(rows[:11])
    name = os.path.splitext(os.path.basename(input_name))[0] + "_report.md"
    return answer(write_text_output(argv[2], name, "\n".join(lines) + "\n"), sheets=len(wb.worksheets))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
