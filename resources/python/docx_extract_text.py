"""Extracts the text of a Word .docx/.docm file into Markdown in the Word folder of the chat.

Uses python-docx when it imports, else reads word/document.xml from the ZIP container itself.
"""
import os
import sys
import zipfile
import xml.etree.ElementTree as ET

from vt_helper_common import answer, fail, markdown_table, source_name, write_text_output

W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"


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


def with_python_docx(path):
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
            lines += markdown_table([[c.text for c in row.cells] for row in t.rows])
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
            lines += markdown_table(rows)
    return lines, "zip-xml"


def main(argv):
    if len(argv) < 3:
        return fail("Error: docx_extract_text needs a .docx path and an output folder.", 2)
    input_name = source_name(argv[1])
    try:
        try:
            lines, reader = with_python_docx(argv[1])
        except ImportError:
            lines, reader = with_zip_reader(argv[1])
    except (OSError, KeyError, zipfile.BadZipFile, ET.ParseError) as exc:
        return fail("Error: cannot read Word document %s: %s" % (input_name, exc))
    name = os.path.splitext(os.path.basename(input_name))[0] + "_text.md"
    path = write_text_output(argv[2], name, "\n".join(["# %s" % os.path.basename(input_name), ""] + lines) + "\n")
    return answer(path, reader=reader)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
