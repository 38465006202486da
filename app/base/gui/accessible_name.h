// What a control says it is to assistive technology (a screen reader, switch access): its name
// and its role in the accessibility tree. GTK's buttons, fields and lists take a name from a
// visible label; a control that draws itself, an icon button or a field without its own label
// reads as an unnamed "panel" unless named here. Every control a user can reach that has no text
// of its own calls this once, and again whenever what it shows changes.
#pragma once

#include <wx/string.h>

class wxWindow;

enum class VtAccessibleRole {
    kUnchanged,  // the toolkit's own role for the control
    kButton,
    kList,
    kTable,
    kText,
    kDocument,  // a read-only view of text, as a transcript
    kSlider,
    kComboBox,
};

// Names `control` `name`, with `role`: its own widget and each part of it that takes the keyboard
// focus (the field of a multi-line text, the button of a drop-down list, the rows of a report
// list), which is what is announced as the focus arrives. Call it on a control, not on a panel of
// controls: their parts would all take the panel's name.
void VtSetAccessibleName(wxWindow* control, const wxString& name, VtAccessibleRole role = VtAccessibleRole::kUnchanged);

// Gives `control` a description, read after its name (a slider's value, a hint).
void VtSetAccessibleDescription(wxWindow* control, const wxString& description);
