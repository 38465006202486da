"""Converts a CSV or TSV file into an .xlsx workbook in the Spreadsheets folder of the chat."""
import os
import sys

from vt_helper_common import OPENPYXL_MISSING, answer, fail, read_table, save_output, source_name


def cell_value(text):
    try:
        return int(text) if text.strip().lstrip("-").isdigit() else float(text)
    except ValueError:
        return text


def main(argv):
    if len(argv) < 3:
        return fail("Error: csv_to_xlsx needs a file path and an output folder.", 2)
    input_name = source_name(argv[1])
    try:
        from openpyxl import Workbook
    except ImportError:
        return fail(OPENPYXL_MISSING)
    try:
        _, _, rows = read_table(argv[1], input_name)
    except OSError as exc:
        return fail("Error: cannot read %s: %s" % (input_name, exc.strerror))
    wb = Workbook()
    ws = wb.active
    ws.title = "Data"
    for row in rows:
        ws.append([cell_value(v) for v in row])
    if rows:
        ws.freeze_panes = "A2"
    path = save_output(argv[2], os.path.splitext(os.path.basename(input_name))[0] + ".xlsx", wb.save)
    return answer(path, rows=max(len(rows) - 1, 0))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
