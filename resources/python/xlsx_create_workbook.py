"""Creates a formatted .xlsx workbook from a JSON spec (text, or "@" and a UTF-8 file holding it)."""
import datetime
import json
import os
import re
import sys

from vt_helper_common import OPENPYXL_MISSING, answer, fail, read_arg, save_output

FORMATS = {"currency": '"$"#,##0.00', "number": "#,##0.00", "integer": "#,##0", "percent": "0.00%",
           "date": "yyyy-mm-dd"}


def parse_date(value):
    if not isinstance(value, str):
        return value
    for fmt in ("%Y-%m-%d", "%m/%d/%Y", "%m/%d/%y"):
        try:
            return datetime.datetime.strptime(value.strip(), fmt).date()
        except ValueError:
            continue
    return value


def safe_name(name):
    name = re.sub(r"[^A-Za-z0-9._ -]", "_", os.path.basename(str(name or "workbook"))).strip() or "workbook"
    return name if name.lower().endswith(".xlsx") else name + ".xlsx"


def build_sheet(ws, sheet, allow_formulas, scale_default, warnings):
    headers = [str(h) for h in sheet.get("headers", [])]
    kinds = {}
    for key, kind in (("currency_columns", "currency"), ("number_columns", "number"),
                      ("percent_columns", "percent"), ("integer_columns", "integer"), ("date_columns", "date")):
        for col in sheet.get(key, []):
            kinds[col] = kind
    rows = sheet.get("rows", [])
    scale = sheet.get("percent_scale", scale_default)
    top = 1
    if sheet.get("title"):
        ws.cell(row=1, column=1).value = str(sheet["title"])
        ws.cell(row=1, column=1).data_type = "s"
        top = 3
    for c, h in enumerate(headers, 1):
        cell = ws.cell(row=top, column=c)
        cell.value = h
        cell.data_type = "s"
    percent_index = [i for i, h in enumerate(headers) if kinds.get(h) == "percent"]
    divide = set()
    for i in percent_index:
        values = [r[i] for r in rows if i < len(r) and isinstance(r[i], (int, float))]
        if scale == "whole" or (values and all(v > 1 for v in values)):
            divide.add(i)
            if scale != "whole":
                warnings.append("Column %r read as whole percents and divided by 100." % headers[i])
        elif values and any(v > 1 for v in values):
            warnings.append("Column %r mixes decimal and whole percents; left unchanged." % headers[i])
    for r, row in enumerate(rows, top + 1):
        for c, value in enumerate(row, 1):
            kind = kinds.get(headers[c - 1]) if c - 1 < len(headers) else None
            if kind == "date":
                value = parse_date(value)
            if kind == "percent" and (c - 1) in divide and isinstance(value, (int, float)):
                value = value / 100.0
            cell = ws.cell(row=r, column=c)
            cell.value = value
            if isinstance(value, str) and value.startswith("=") and not allow_formulas:
                cell.data_type = "s"
            if kind:
                cell.number_format = FORMATS[kind]
    for ref, kind in sheet.get("cell_formats", {}).items():
        if kind in FORMATS:
            ws[ref].number_format = FORMATS[kind]
    if sheet.get("freeze_top_row", True) and headers:
        ws.freeze_panes = ws.cell(row=top + 1, column=1)
    if sheet.get("auto_filter") and headers:
        ws.auto_filter.ref = "A%d:%s%d" % (top, ws.cell(row=top, column=len(headers)).column_letter, top + len(rows))
    return len(rows)


def main(argv):
    if len(argv) < 3:
        return fail("Error: xlsx_create_workbook needs a JSON spec and an output folder.", 2)
    try:
        from openpyxl import Workbook
    except ImportError:
        return fail(OPENPYXL_MISSING)
    try:
        spec = json.loads(read_arg(argv[1]))
    except (OSError, ValueError) as exc:
        return fail("Error: the workbook spec is not valid JSON: %s" % exc)
    sheets = spec.get("sheets") or []
    if not isinstance(sheets, list) or not sheets:
        return fail("Error: the workbook spec needs a non-empty \"sheets\" list.")
    wb = Workbook()
    wb.remove(wb.active)
    warnings = []
    total = 0
    for i, sheet in enumerate(sheets):
        ws = wb.create_sheet(str(sheet.get("name") or "Sheet%d" % (i + 1))[:31])
        total += build_sheet(ws, sheet, bool(spec.get("allow_formulas")), spec.get("percent_scale", "decimal"), warnings)
    path = save_output(argv[2], safe_name(spec.get("filename")), wb.save)
    return answer(path, sheets=len(sheets), rows=total, warnings=warnings)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
