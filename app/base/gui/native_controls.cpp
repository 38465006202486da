// Gathers the facts of a real wxButton for the role classification; installs no styling on GTK.
#include "app/base/gui/native_controls.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/toplevel.h>

#include <dlfcn.h>

#include "app/base/gui/wx_rgb.h"
#include "app/base/themes.h"

void VtMacInstallNativeControls() {}

void VtMatchToolkitTheme(const ThemeData& theme)
{
    // GTK is loaded by the toolkit but its headers are not a build dependency: the three GObject
    // calls are looked up in the running process.
    using SettingsGetter = void* (*)();
    using PropertyCall = void (*)(void*, const char*, ...);
    static const auto getSettings = reinterpret_cast<SettingsGetter>(::dlsym(RTLD_DEFAULT, "gtk_settings_get_default"));
    static const auto getProperty = reinterpret_cast<PropertyCall>(::dlsym(RTLD_DEFAULT, "g_object_get"));
    static const auto setProperty = reinterpret_cast<PropertyCall>(::dlsym(RTLD_DEFAULT, "g_object_set"));
    if (!getSettings || !getProperty || !setProperty || !theme.background.valid)
        return;
    void* settings = getSettings();
    if (!settings)
        return;
    const vt::Rgb& back = theme.background;
    const int dark = back.r * 299 + back.g * 587 + back.b * 114 < 128 * 1000 ? 1 : 0;
    int current = -1;  // a gboolean
    getProperty(settings, "gtk-application-prefer-dark-theme", &current, nullptr);
    // Setting the same value again would still announce a change of system colours.
    if (current != dark)
        setProperty(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
}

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
