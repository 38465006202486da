"""Extracts the text of a Word .docx/.docm file into Markdown in the Word folder of the chat.

Uses python-docx when it imports, else reads word/document.xml from the ZIP container itself.
"""
import json
import os
import sys
import zipfile
import xml.etree.ElementTree as ET

W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"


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


def heading_level(style):
    style = (style or "").lower().replace(" ", "")
    if style == "title":
        return 1
    if style.startswith("heading") and style[7:].isdigit():
        return min(int(style[7:]), 6)
    return 0


def paragraph_line(text, style):
    level = heading_level(style)
    if level:
        return "#" * level + " " + text
    low = (style or "").lower()
    if "list" in low:
        return ("1. " if "number" in low else "- ") + text
    return text


def table_lines(rows):
    if not rows:
        return []
    width = max(len(r) for r in rows)
    rows = [r + [""] * (width - len(r)) for r in rows]
    cell = lambda t: t.replace("|", "\\|").replace("\n", " ")
    out = ["| " + " | ".join(cell(c) for c in rows[0]) + " |", "|" + "---|" * width]
    out += ["| " + " | ".join(cell(c) for c in r) + " |" for r in rows[1:]]
    return out + [""]


def with_python_docx(path):
    import docx  # noqa: F401 -- raises ImportError when missing or broken
    from docx import Document
    document = Document(path)
    lines = []
    body = document.element.body
    for child in body.iterchildren():
        if child.tag == W + "p":
            from docx.text.paragraph import Paragraph
            p = Paragraph(child, document)
            if p.text.strip():
                lines += [paragraph_line(p.text, p.style.name if p.style is not None else ""), ""]
        elif child.tag == W + "tbl":
            from docx.table import Table
            t = Table(child, document)
            lines += table_lines([[c.text for c in row.cells] for row in t.rows])
    return lines, "python-docx"


def with_zip_reader(path):
    with zipfile.ZipFile(path) as z:
        root = ET.fromstring(z.read("word/document.xml"))
    text_of = lambda el: "".join(t.text or "" for t in el.iter(W + "t"))
    lines = []
    for child in root.find(W + "body"):
        if child.tag == W + "p":
            text = text_of(child)
            style = child.find("%spPr/%spStyle" % (W, W))
            style = style.get(W + "val") if style is not None else ""
            if child.find("%spPr/%snumPr" % (W, W)) is not None and "list" not in style.lower():
                style = "List " + style
            if text.strip():
                lines += [paragraph_line(text, style), ""]
        elif child.tag == W + "tbl":
            rows = [[text_of(tc) for tc in tr.findall(W + "tc")] for tr in child.findall(W + "tr")]
            lines += table_lines(rows)
    return lines, "zip-xml"


def main(argv):
    if len(argv) < 3:
        print("Error: docx_extract_text needs a .docx path and an output folder.", file=sys.stderr)
        return 2
    try:
        try:
            lines, reader = with_python_docx(argv[1])
        except ImportError:
            lines, reader = with_zip_reader(argv[1])
    except (OSError, KeyError, zipfile.BadZipFile, ET.ParseError) as exc:
        print("Error: cannot read Word document %s: %s" % (argv[1], exc), file=sys.stderr)
        return 1
    name = os.path.splitext(os.path.basename(argv[1]))[0] + "_text.md"
    path, out = unique_output(argv[2], name)
    with out:
        out.write("\n".join(["# %s" % os.path.basename(argv[1]), ""] + lines) + "\n")
    print(json.dumps({"ok": True, "output_path": path, "output_filename": os.path.basename(path), "reader": reader},
                     ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
