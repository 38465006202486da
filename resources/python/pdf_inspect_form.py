"""Lists the AcroForm fields of a fillable PDF as JSON; XFA-only forms are refused."""
import sys

from vt_helper_common import PDF_FORM_MISSING, answer, fail, source_name


def field_type(field):
    ft = field.get("/FT")
    flags = int(field.get("/Ff", 0) or 0)
    if ft == "/Tx":
        return "text"
    if ft == "/Btn":
        if flags & (1 << 16):
            return "pushbutton"
        return "radio" if flags & (1 << 15) else "checkbox"
    if ft == "/Ch":
        return "combo" if flags & (1 << 17) else "list"
    if ft == "/Sig":
        return "signature"
    return str(ft or "unknown")


def on_states(annotation):
    states = []
    ap = annotation.get("/AP")
    if ap is not None:
        normal = ap.get_object().get("/N")
        if normal is not None:
            states = [str(k).lstrip("/") for k in normal.get_object().keys() if str(k) != "/Off"]
    return states


def collect(reader):
    pages = {}
    for number, page in enumerate(reader.pages, 1):
        for annot in page.get("/Annots", []) or []:
            pages[annot.idnum if hasattr(annot, "idnum") else id(annot)] = (number, annot.get_object())
    fields = []
    for name, field in (reader.get_fields() or {}).items():
        kind = field_type(field)
        entry = {"name": name, "type": kind, "value": str(field.get("/V", "") or "").lstrip("/") if kind != "text"
                 else str(field.get("/V", "") or ""), "required": bool(int(field.get("/Ff", 0) or 0) & 2),
                 "tooltip": str(field.get("/TU", "") or "")}
        if kind in ("combo", "list"):
            entry["options"] = [o[1] if isinstance(o, list) else str(o) for o in (field.get("/Opt") or [])]
        states = []
        page_number = None
        for idnum, (number, annot) in pages.items():
            parent = annot.get("/Parent")
            owner = parent.get_object() if parent is not None else annot
            if owner.get("/T") == field.get("/T") or annot.get("/T") == field.get("/T"):
                page_number = page_number or number
                states += on_states(annot)
        if kind in ("checkbox", "radio"):
            entry["on_states"] = sorted(set(states))
        entry["page"] = page_number
        fields.append(entry)
    return fields


def main(argv):
    if len(argv) < 2 or not argv[1]:
        return fail("Error: pdf_inspect_form needs a PDF path.", 2)
    input_name = source_name(argv[1])
    try:
        from pypdf import PdfReader
    except ImportError:
        return fail(PDF_FORM_MISSING)
    try:
        reader = PdfReader(argv[1])
        acro = reader.trailer["/Root"].get("/AcroForm")
        acro = acro.get_object() if acro is not None else None
        fields = collect(reader) if acro is not None else []
    except Exception as exc:
        return fail("Error: cannot read PDF %s: %s" % (input_name, exc))
    if acro is not None and acro.get("/XFA") is not None and not fields:
        return fail("Error: this PDF is an XFA form, which pdf_fill_form cannot fill. Only AcroForm fields are "
                    "supported.")
    return answer(path=None, source=input_name, has_acroform=acro is not None, xfa=bool(acro and acro.get("/XFA")),
                  field_count=len(fields), fields=fields)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
