"""Extracts the selectable text of a PDF into a Markdown file in the PDFs folder (no OCR)."""
import os
import sys

from vt_helper_common import PDF_TEXT_MISSING, answer, fail, source_name, write_text_output


def main(argv):
    if len(argv) < 3:
        return fail("Error: pdf_extract_text needs a PDF path and an output folder.", 2)
    input_name = source_name(argv[1])
    try:
        from pypdf import PdfReader
    except ImportError:
        return fail(PDF_TEXT_MISSING)
    try:
        reader = PdfReader(argv[1])
        pages = [(page.extract_text() or "") for page in reader.pages]
    except Exception as exc:
        return fail("Error: cannot read PDF %s: %s" % (input_name, exc))
    lines = ["# %s" % os.path.basename(input_name), ""]
    chars = 0
    for i, text in enumerate(pages, 1):
        lines += ["## Page %d" % i, "", text.strip(), ""]
        chars += len(text.strip())
    path = write_text_output(argv[2], os.path.splitext(os.path.basename(input_name))[0] + "_text.md",
                             "\n".join(lines) + "\n")
    extra = {} if chars else {"warning": "No selectable text was found; the PDF may be scanned images (no OCR is done)."}
    return answer(path, pages=len(pages), characters=chars, **extra)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
