// Gathers the facts of a real wxButton for the role classification; installs no styling on GTK.
#include "app/base/gui/native_controls.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/eventfilter.h>
#include <wx/toplevel.h>

#include <dlfcn.h>

#include "app/base/gui/wx_rgb.h"
#include "app/base/themes.h"

void VtMacInstallNativeControls() {}

namespace {

// GTK shows focus rings once a window is used from the keyboard, but the toolkit moves the focus
// for Tab itself and GTK never learns of the keys: a key pressed in a window marks its focus as
// one to show, as GTK's own key handling would.
class KeyboardFocusShown : public wxEventFilter {
public:
    int FilterEvent(wxEvent& event) override
    {
        if (event.GetEventType() != wxEVT_KEY_DOWN)
            return Event_Skip;
        static const auto setVisible =
            reinterpret_cast<void (*)(void*, int)>(::dlsym(RTLD_DEFAULT, "gtk_window_set_focus_visible"));
        auto* window = wxDynamicCast(event.GetEventObject(), wxWindow);
        wxWindow* top = window ? wxGetTopLevelParent(window) : nullptr;
        if (setVisible && top && top->GetHandle())
            setVisible(top->GetHandle(), 1);
        return Event_Skip;
    }
};

// The keyboard focus drawn in the control's own text colour, solid and two pixels wide: the
// toolkit's faint dotted ring vanishes on the colours the themes give buttons and lists. The
// text colour stands off the control's background in every theme, as its label does.
void ShowFocusPlainly()
{
    using ProviderNew = void* (*)();
    using LoadData = int (*)(void*, const char*, long, void**);
    using ScreenDefault = void* (*)();
    using AddProvider = void (*)(void*, void*, unsigned);
    static const auto newProvider = reinterpret_cast<ProviderNew>(::dlsym(RTLD_DEFAULT, "gtk_css_provider_new"));
    static const auto loadData = reinterpret_cast<LoadData>(::dlsym(RTLD_DEFAULT, "gtk_css_provider_load_from_data"));
    static const auto screen = reinterpret_cast<ScreenDefault>(::dlsym(RTLD_DEFAULT, "gdk_screen_get_default"));
    static const auto addProvider =
        reinterpret_cast<AddProvider>(::dlsym(RTLD_DEFAULT, "gtk_style_context_add_provider_for_screen"));
    static bool installed = false;
    if (installed || !newProvider || !loadData || !screen || !addProvider || !screen())
        return;
    static const char kCss[] =
        "button:focus, checkbutton:focus, radiobutton:focus, combobox button:focus, notebook tab:focus,"
        " scale:focus, switch:focus, list row:focus, treeview:focus, textview:focus {"
        " outline-color: currentColor; outline-style: solid; outline-width: 2px; outline-offset: -3px; }"
        " checkbutton:focus, radiobutton:focus { outline-offset: 0px; }"
        " entry:focus { box-shadow: inset 0 0 0 2px currentColor; }";
    void* provider = newProvider();
    if (!provider || !loadData(provider, kCss, -1, nullptr))
        return;
    constexpr unsigned kApplicationPriority = 600;  // GTK_STYLE_PROVIDER_PRIORITY_APPLICATION
    addProvider(screen(), provider, kApplicationPriority);
    wxEvtHandler::AddFilter(new KeyboardFocusShown);
    installed = true;  // the screen keeps the provider, and the filter stays, for the life of the process
}

}  // namespace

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
    ShowFocusPlainly();
}

void VtSetDisabledColours(wxWindow* control, const wxColour& background, const wxColour& text)
{
    using ProviderNew = void* (*)();
    using LoadData = int (*)(void*, const char*, long, void**);
    using Widget = void* (*)(void*);
    using AddProvider = void (*)(void*, void*, unsigned);
    using GetData = void* (*)(void*, const char*);
    using SetData = void (*)(void*, const char*, void*, void (*)(void*));
    static const auto newProvider = reinterpret_cast<ProviderNew>(::dlsym(RTLD_DEFAULT, "gtk_css_provider_new"));
    static const auto loadData = reinterpret_cast<LoadData>(::dlsym(RTLD_DEFAULT, "gtk_css_provider_load_from_data"));
    static const auto styleContext = reinterpret_cast<Widget>(::dlsym(RTLD_DEFAULT, "gtk_widget_get_style_context"));
    static const auto binChild = reinterpret_cast<Widget>(::dlsym(RTLD_DEFAULT, "gtk_bin_get_child"));
    static const auto addProvider = reinterpret_cast<AddProvider>(::dlsym(RTLD_DEFAULT, "gtk_style_context_add_provider"));
    static const auto getData = reinterpret_cast<GetData>(::dlsym(RTLD_DEFAULT, "g_object_get_data"));
    static const auto setData = reinterpret_cast<SetData>(::dlsym(RTLD_DEFAULT, "g_object_set_data_full"));
    static const auto unref = reinterpret_cast<void (*)(void*)>(::dlsym(RTLD_DEFAULT, "g_object_unref"));
    void* widget = control ? control->GetHandle() : nullptr;
    if (!widget || !newProvider || !loadData || !styleContext || !binChild || !addProvider || !getData ||
        !setData || !unref || !background.IsOk() || !text.IsOk())
        return;
    static const char kKey[] = "vt-disabled-colours";
    void* provider = getData(widget, kKey);
    if (!provider) {
        provider = newProvider();
        if (!provider)
            return;
        // Above the toolkit's own colours of the control (application priority).
        constexpr unsigned kAboveTheToolkit = 601;
        addProvider(styleContext(widget), provider, kAboveTheToolkit);
        if (dynamic_cast<wxButton*>(control))
            if (void* label = binChild(widget))
                addProvider(styleContext(label), provider, kAboveTheToolkit);
        setData(widget, kKey, provider, unref);  // the widget keeps the provider for its life
    }
    const wxString css = "*:disabled { background-color: " + background.GetAsString(wxC2S_HTML_SYNTAX) +
                         "; background-image: none; color: " + text.GetAsString(wxC2S_HTML_SYNTAX) + "; }";
    loadData(provider, css.utf8_str(), -1, nullptr);
}

bool VtFocusShownIn(const wxWindow* window)
{
    static const auto getVisible =
        reinterpret_cast<int (*)(void*)>(::dlsym(RTLD_DEFAULT, "gtk_window_get_focus_visible"));
    const wxWindow* top = window ? wxGetTopLevelParent(const_cast<wxWindow*>(window)) : nullptr;
    if (!top || !top->GetHandle())
        return false;
    return !getVisible || getVisible(top->GetHandle()) != 0;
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
