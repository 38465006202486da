"""Extracts the selectable text of a PDF into a Markdown file in the PDFs folder (no OCR)."""
import json
import os
import sys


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


def main(argv):
    if len(argv) < 3:
        print("Error: pdf_extract_text needs a PDF path and an output folder.", file=sys.stderr)
        return 2
    try:
        from pypdf import PdfReader
    except ImportError:
        print("Error: missing PDF text extraction dependency: install pypdf (pip install pypdf).", file=sys.stderr)
        return 1
    try:
        reader = PdfReader(argv[1])
        pages = [(page.extract_text() or "") for page in reader.pages]
    except Exception as exc:
        print("Error: cannot read PDF %s: %s" % (argv[1], exc), file=sys.stderr)
        return 1
    lines = ["# %s" % os.path.basename(argv[1]), ""]
    chars = 0
    for i, text in enumerate(pages, 1):
        lines += ["## Page %d" % i, "", text.strip(), ""]
        chars += len(text.strip())
    path, out = unique_output(argv[2], os.path.splitext(os.path.basename(argv[1]))[0] + "_text.md")
    with out:
        out.write("\n".join(lines) + "\n")
    result = {"ok": True, "output_path": path, "output_filename": os.path.basename(path), "pages": len(pages),
              "characters": chars}
    if chars == 0:
        result["warning"] = "No selectable text was found; the PDF may be scanned images (no OCR is done)."
    print(json.dumps(result, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
