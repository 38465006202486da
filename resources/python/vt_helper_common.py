"""What the built-in document helpers share: the input file's name, argument files, text decoding,
new output files that never replace an existing one, the library-missing markers, and the JSON
answer."""
import csv
import json
import os
import sys

OPENPYXL_MISSING = "Error: the openpyxl Python package is required for .xlsx files (pip install openpyxl)."
PDF_FORM_MISSING = "Error: missing PDF form dependency: install pypdf (pip install pypdf)."
PDF_TEXT_MISSING = "Error: missing PDF text extraction dependency: install pypdf (pip install pypdf)."

# Archive entries above this uncompressed/compressed ratio are refused (zip bombs).
ZIP_RATIO_CAP = 100
EXECUTABLE_EXTENSIONS = {".exe", ".dll", ".bat", ".cmd", ".com", ".msi", ".sh", ".app", ".jar", ".ps1", ".scr",
                         ".vbs", ".dylib", ".so", ".bin", ".command"}


def source_name(path):
    """The name the input file was asked for by. The program opens and checks the input itself and
    hands it over as "/dev/fd/3" (the helper opens only that, never the name again, so a name
    swapped for a link after the check leads nowhere), with the name in VT_HELPER_SOURCE_NAME."""
    return os.environ.get("VT_HELPER_SOURCE_NAME") or path


def read_arg(text):
    """An argument, or the UTF-8 file it names after "@"."""
    if text.startswith("@"):
        with open(text[1:], encoding="utf-8") as f:
            return f.read()
    return text


def decode_text(raw):
    for encoding in ("utf-8-sig", "cp1252"):
        try:
            return raw.decode(encoding), encoding
        except UnicodeDecodeError:
            continue
    return raw.decode("latin-1"), "latin-1"


def read_table(path, name=None):
    """(encoding, delimiter, rows) of the CSV or TSV file at `path`, asked for as `name`; the
    delimiter is sniffed for CSV."""
    with open(path, "rb") as f:
        text, encoding = decode_text(f.read())
    delimiter = "\t" if (name or path).lower().endswith(".tsv") else ","
    if delimiter == ",":
        try:
            delimiter = csv.Sniffer().sniff(text[:65536], delimiters=",;\t|").delimiter
        except csv.Error:
            pass
    return encoding, delimiter, list(csv.reader(text.splitlines(), delimiter=delimiter))


def claim_output(folder, name):
    """A new empty file "name" (or "stem_N.ext") in `folder`, made when missing; never an existing file."""
    os.makedirs(folder, exist_ok=True)
    stem, ext = os.path.splitext(name)
    for n in range(1, 1000):
        path = os.path.join(folder, name if n == 1 else "%s_%d%s" % (stem, n, ext))
        try:
            os.close(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666))
            return path
        except FileExistsError:
            continue
    raise OSError("no free output name in " + folder)


def write_text_output(folder, name, text):
    path = claim_output(folder, name)
    try:
        with open(path, "w", encoding="utf-8") as out:
            out.write(text)
    except Exception:
        os.unlink(path)
        raise
    return path


def save_output(folder, name, save):
    """Claims a new file and lets `save(path)` write it; the file is removed when that fails."""
    path = claim_output(folder, name)
    try:
        save(path)
    except Exception:
        os.unlink(path)
        raise
    return path


def fail(message, code=1):
    print(message, file=sys.stderr)
    return code


def answer(path=None, **fields):
    """Prints the JSON answer; `path` becomes "output_path" and "output_filename"."""
    result = {"ok": True}
    if path:
        result.update(output_path=path, output_filename=os.path.basename(path))
    result.update(fields)
    print(json.dumps(result, indent=None if path else 2, ensure_ascii=False, default=str))
    return 0


def markdown_cell(value):
    return "" if value is None else str(value).replace("|", "\\|").replace("\n", " ")


def markdown_table(rows):
    """A Markdown table of `rows` (the first is the header), padded to the widest row."""
    if not rows:
        return []
    width = max(len(r) for r in rows)
    rows = [list(r) + [""] * (width - len(r)) for r in rows]
    lines = ["| " + " | ".join(markdown_cell(c) for c in rows[0]) + " |", "|" + "---|" * width]
    return lines + ["| " + " | ".join(markdown_cell(c) for c in r) + " |" for r in rows[1:]] + [""]
