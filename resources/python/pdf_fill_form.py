"""Fills the AcroForm fields of a PDF into a new file in the Filled Forms folder.

Arguments: the form path, the JSON object of field values (or "@" and a UTF-8 file holding it),
the output folder. The whole map is validated before anything is written.
"""
import json
import os
import sys

from vt_helper_common import PDF_FORM_MISSING, answer, fail, read_arg, save_output, source_name


def widgets(pdf):
    """(full field name, field dictionary, widget annotation) for every widget of every page."""
    for page in pdf.pages:
        for ref in page.get("/Annots", []) or []:
            annot = ref.get_object()
            if annot.get("/Subtype") != "/Widget":
                continue
            field = annot if "/T" in annot else annot.get("/Parent").get_object() if annot.get("/Parent") else annot
            names = []
            node = field
            while node is not None:
                if "/T" in node:
                    names.append(str(node["/T"]))
                parent = node.get("/Parent")
                node = parent.get_object() if parent is not None else None
            yield ".".join(reversed(names)), field, annot


def states_of(annot):
    ap = annot.get("/AP")
    normal = ap.get_object().get("/N") if ap is not None else None
    return [str(k) for k in normal.get_object().keys() if str(k) != "/Off"] if normal is not None else []


def validate(pdf, values):
    """{name: (kind, normalised value)} or a list of errors; nothing is partial."""
    fields = {}
    for name, field, annot in widgets(pdf):
        entry = fields.setdefault(name, {"field": field, "states": set(), "type": None})
        ft = field.get("/FT")
        flags = int(field.get("/Ff", 0) or 0)
        if ft == "/Btn":
            entry["type"] = "radio" if flags & (1 << 15) else "checkbox"
        elif ft == "/Ch":
            entry["type"] = "choice"
            entry["options"] = [o[1] if isinstance(o, list) else str(o) for o in (field.get("/Opt") or [])]
        else:
            entry["type"] = "text"
        entry["states"].update(s.lstrip("/") for s in states_of(annot))
    errors = []
    plan = {}
    for name, value in values.items():
        if name not in fields:
            errors.append("Unknown field: %s" % name)
            continue
        kind = fields[name]["type"]
        states = fields[name]["states"]
        if kind == "text":
            if isinstance(value, bool):
                value = "true" if value else "false"
            if not isinstance(value, (str, int, float)):
                errors.append("Field %s takes text." % name)
                continue
            plan[name] = str(value)
        elif kind == "checkbox":
            on = sorted(states)[0] if states else "Yes"
            if value is True or value == on:
                plan[name] = on
            elif value is False or value == "Off":
                plan[name] = "Off"
            else:
                errors.append("Field %s takes true, false or %r." % (name, on))
        elif kind == "radio":
            if value == "Off" or value in states:
                plan[name] = value
            else:
                errors.append("Field %s takes one of %s or \"Off\"." % (name, ", ".join(sorted(states))))
        else:
            if value in fields[name].get("options", []):
                plan[name] = value
            else:
                errors.append("Field %s takes one of its options." % name)
    return fields, plan, errors


def main(argv):
    if len(argv) < 4:
        return fail("Error: pdf_fill_form needs a PDF path, a JSON object of values and an output folder.", 2)
    input_name = source_name(argv[1])
    try:
        from pypdf import PdfReader, PdfWriter
        from pypdf.generic import BooleanObject, NameObject, TextStringObject
    except ImportError:
        return fail(PDF_FORM_MISSING)
    try:
        values = json.loads(read_arg(argv[2]) or "{}")
    except (OSError, ValueError) as exc:
        return fail("Error: the field values are not a valid JSON object: %s" % exc)
    if not isinstance(values, dict) or not values:
        return fail("Error: the field values must be a non-empty JSON object of field names to values.")
    try:
        reader = PdfReader(argv[1])
        writer = PdfWriter()
        writer.clone_reader_document_root(reader)
    except Exception as exc:
        return fail("Error: cannot read PDF %s: %s" % (input_name, exc))
    root = writer._root_object
    acro = root.get("/AcroForm")
    acro = acro.get_object() if acro is not None else None
    if acro is None:
        return fail("Error: this PDF has no AcroForm fields to fill.")
    fields, plan, errors = validate(writer, values)
    if acro.get("/XFA") is not None and not fields:
        return fail("Error: this PDF is an XFA form, which pdf_fill_form cannot fill. Only AcroForm fields are "
                    "supported.")
    if errors:
        return fail("Error: nothing was written. " + " ".join(errors))
    for name, field, annot in widgets(writer):
        if name not in plan:
            continue
        value = plan[name]
        kind = fields[name]["type"]
        if kind in ("checkbox", "radio"):
            field[NameObject("/V")] = NameObject("/" + value)
            annot[NameObject("/AS")] = NameObject("/" + value if ("/" + value) in states_of(annot) else "/Off")
        else:
            field[NameObject("/V")] = TextStringObject(value)
    acro[NameObject("/NeedAppearances")] = BooleanObject(True)
    if "/XFA" in acro:
        del acro["/XFA"]  # viewers would otherwise show the stale XFA data
    base = os.path.splitext(os.path.basename(input_name))[0] + "_filled.pdf"
    path = save_output(argv[3], base, writer.write)
    return answer(path, filled_fields=sorted(plan))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
