"""Summarises the structure of a Word .docx/.docm file as JSON (python-docx, else a ZIP/XML reader)."""
import sys
import zipfile
import xml.etree.ElementTree as ET

from vt_helper_common import answer, fail, source_name

W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
LIMIT = 100


def level_of(style):
    s = (style or "").lower().replace(" ", "")
    if s == "title":
        return 0
    if s.startswith("heading") and s[7:].isdigit():
        return int(s[7:])
    return None


def summary(paragraphs, tables, sections, images):
    headings = [{"level": level_of(s), "text": t} for t, s in paragraphs if level_of(s) is not None and t.strip()]
    styles = sorted({s for _, s in paragraphs if s})
    return {"paragraph_count": len(paragraphs), "headings": headings[:LIMIT],
            "tables": [{"rows": r, "columns": c} for r, c in tables[:LIMIT]], "table_count": len(tables),
            "section_count": sections, "has_images": images, "styles_in_use": styles}


def with_python_docx(path):
    from docx import Document
    d = Document(path)
    paragraphs = [(p.text, p.style.name if p.style is not None else "") for p in d.paragraphs]
    tables = [(len(t.rows), len(t.columns)) for t in d.tables]
    images = any("image" in r.reltype for r in d.part.rels.values())
    return summary(paragraphs, tables, len(d.sections), images), "python-docx"


def with_zip_reader(path):
    with zipfile.ZipFile(path) as z:
        root = ET.fromstring(z.read("word/document.xml"))
        images = any(n.startswith("word/media/") for n in z.namelist())
    paragraphs = []
    for p in root.iter(W + "p"):
        style = p.find("%spPr/%spStyle" % (W, W))
        paragraphs.append(("".join(t.text or "" for t in p.iter(W + "t")), style.get(W + "val") if style is not None else ""))
    tables = []
    for t in root.iter(W + "tbl"):
        rows = t.findall(W + "tr")
        tables.append((len(rows), max((len(r.findall(W + "tc")) for r in rows), default=0)))
    sections = max(1, len(list(root.iter(W + "sectPr"))))
    return summary(paragraphs, tables, sections, images), "zip-xml"


def main(argv):
    if len(argv) < 2 or not argv[1]:
        return fail("Error: docx_inspect needs a .docx path.", 2)
    input_name = source_name(argv[1])
    try:
        try:
            info, reader = with_python_docx(argv[1])
        except ImportError:
            info, reader = with_zip_reader(argv[1])
    except (OSError, KeyError, zipfile.BadZipFile, ET.ParseError) as exc:
        return fail("Error: cannot read Word document %s: %s" % (input_name, exc))
    return answer(path=None, source=input_name, reader=reader, **info)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
