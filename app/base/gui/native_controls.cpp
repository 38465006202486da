// Gathers the facts of a real wxButton for the role classification; installs no styling on GTK.
#include "app/base/gui/native_controls.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/toplevel.h>

#include "app/base/gui/wx_rgb.h"
#include "app/base/themes.h"

void VtMacInstallNativeControls() {}

namespace vt {

bool IsAffirmative(const wxButton* button)
{
    if (!button)
        return false;
    switch (button->GetId()) {
    case wxID_OK:
    case wxID_APPLY:
    case wxID_YES:
    case wxID_SAVE:
        return true;
    default:
        break;
    }
    const auto* top = wxDynamicCast(wxGetTopLevelParent(const_cast<wxButton*>(button)), wxTopLevelWindow);
    if (!top)
        return false;
    const wxWindow* current = top->GetTmpDefaultItem() ? top->GetTmpDefaultItem() : top->GetDefaultItem();
    return current == button;
}

Role TakeRole(const wxButton* button, const ThemeData& theme)
{
    if (!button)
        return Role::Flat;
    ButtonFacts facts;
    facts.captionLength = button->GetLabelText().length();  // without mnemonic marks
    facts.hasBitmap = button->GetBitmap().IsOk();
    facts.hasExplicitBackground = button->UseBackgroundColour();
    facts.background = ToRgb(button->GetBackgroundColour());
    if (const wxWindow* parent = button->GetParent()) {
        facts.hasParent = true;
        facts.parentBackground = ToRgb(parent->GetBackgroundColour());
    }
    facts.inDialog = wxDynamicCast(wxGetTopLevelParent(const_cast<wxButton*>(button)), wxDialog) != nullptr;
    facts.affirmative = IsAffirmative(button);
    return ClassifyRole(facts, RolePaletteOf(theme));
}

}  // namespace vt
