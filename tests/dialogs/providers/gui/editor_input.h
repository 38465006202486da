// Synthetic input for the provider dialogs: each helper changes a control and sends the event a
// user's click, tick or keystroke would.
#pragma once

#include <algorithm>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/radiobut.h>
#include <wx/window.h>

#include <string>

namespace vt_provider_test {

inline void Click(wxWindow* button)
{
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
}

inline void Choose(wxChoice* choice, int item)
{
    choice->SetSelection(item);
    wxCommandEvent changed(wxEVT_CHOICE, choice->GetId());
    changed.SetEventObject(choice);
    changed.SetInt(item);
    choice->GetEventHandler()->ProcessEvent(changed);
}

inline void Toggle(wxCheckBox* box, bool value)
{
    box->SetValue(value);
    wxCommandEvent toggled(wxEVT_CHECKBOX, box->GetId());
    toggled.SetEventObject(box);
    toggled.SetInt(value);
    box->GetEventHandler()->ProcessEvent(toggled);
}

inline void Select(wxRadioButton* radio)
{
    radio->SetValue(true);
    wxCommandEvent selected(wxEVT_RADIOBUTTON, radio->GetId());
    selected.SetEventObject(radio);
    radio->GetEventHandler()->ProcessEvent(selected);
}

template <class Field>
void Type(Field* field, const std::string& text)
{
    field->SetFocus();
    field->SetValue(wxString::FromUTF8(text));  // raises the change event a keystroke would
}

inline std::string Label(wxWindow* w) { return w->GetLabel().utf8_string(); }
// A label as one line: notes wrap to the width of their column.
inline std::string Flat(wxWindow* w)
{
    std::string text = Label(w);
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

}  // namespace vt_provider_test
