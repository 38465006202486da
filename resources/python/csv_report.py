"""Writes a Markdown report of a CSV or TSV file into the Documents folder of the chat."""
import os
import sys

from vt_helper_common import answer, fail, markdown_cell, markdown_table, read_table, source_name, write_text_output


def number(value):
    try:
        return float(value.replace(",", ""))
    except (ValueError, AttributeError):
        return None


def main(argv):
    if len(argv) < 3:
        return fail("Error: csv_report needs a file path and an output folder.", 2)
    input_name = source_name(argv[1])
    try:
        _, _, rows = read_table(argv[1], input_name)
    except OSError as exc:
        return fail("Error: cannot read %s: %s" % (input_name, exc.strerror))
    header = rows[0] if rows else []
    body = rows[1:]
    lines = ["# Report: %s" % os.path.basename(input_name), "", "- Rows: %d" % len(body), "- Columns: %d" % len(header),
             "", "## Columns", "", "| Column | Filled | Numeric | Min | Max | Mean |", "|---|---|---|---|---|---|"]
    for i, name in enumerate(header):
        values = [r[i] for r in body if i < len(r) and r[i].strip()]
        nums = [v for v in (number(x) for x in values) if v is not None]
        if nums and len(nums) == len(values):
            stats = "yes | %g | %g | %g" % (min(nums), max(nums), sum(nums) / len(nums))
        else:
            stats = "no |  |  | "
        lines.append("| %s | %d | %s |" % (markdown_cell(name), len(values), stats))
    lines += ["", "## First rows", ""] + markdown_table(rows[:11])
    name = os.path.splitext(os.path.basename(input_name))[0] + "_report.md"
    path = write_text_output(argv[2], name, "\n".join(lines) + "\n")
    return answer(path, rows=len(body), columns=len(header))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
