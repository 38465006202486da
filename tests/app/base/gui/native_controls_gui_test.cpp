/*
 * Runs the native button styling on real windows and checks how buttons are classed by colour and
 * place. The first test makes sure that installing leaves colours the caller has set alone. The
 * second builds a themed panel and a dialog, then asks TakeRole about each button, passing the
 * same theme the fills were taken from. In the dialog the role also depends on the button's id and
 * on the current default item, so the later checks change that item and ask again.
 */
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/panel.h>

#include "app/base/gui/icons.h"
#include "app/base/gui/native_controls.h"
#include "app/base/themes.h"
#include "tests/support/gui_test.h"

namespace {

wxButton* Coloured(wxWindow* parent, wxWindowID id, const wxString& label, const wxColour& bg)
{
    auto* b = new wxButton(parent, id, label);
    b->SetBackgroundColour(bg);
    return b;
}

}  // namespace

TEST(NativeControls, InstallingLeavesButtonColoursAsSet)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "styling");
    auto* button = Coloured(frame, wxID_ANY, "Send", wxColour(0x88, 0xc0, 0xd0));
    button->SetForegroundColour(*wxBLACK);
    frame->Show();
    VtMacInstallNativeControls();
    // The colours are checked after two installs, so a repeated call has to leave them alone too.
    VtMacInstallNativeControls();
    vt_test::PumpEvents(300);
    EXPECT_TRUE(button->UseBackgroundColour());
    EXPECT_EQ(button->GetBackgroundColour(), wxColour(0x88, 0xc0, 0xd0));
    EXPECT_EQ(button->GetForegroundColour(), *wxBLACK);
    frame->Destroy();
}

TEST(NativeControls, RolesOfRealButtonsInWindowsAndDialogs)
{
    const ThemeData theme = ThemeManager::GetNordTheme();
    auto* frame = new wxFrame(nullptr, wxID_ANY, "main");
    auto* panel = new wxPanel(frame);
    panel->SetBackgroundColour(theme.background);
    auto* send = Coloured(panel, wxID_ANY, "Send", theme.accent);
    auto* stop = Coloured(panel, wxID_ANY, "Stop", theme.danger);
    auto* plain = new wxButton(panel, wxID_ANY, "Open");
    // Filled with the panel's own background, so it is expected to be Flat although a colour was
    // set.
    auto* glyph = Coloured(panel, wxID_ANY, "x", theme.background);
    auto* icon = new wxButton(panel, wxID_ANY, "Agent");
    VtIcons::ApplyAgentToggle(icon, theme, true);
    frame->Show();

    auto* dialog = new wxDialog(frame, wxID_ANY, "dialog");
    auto* ok = Coloured(dialog, wxID_OK, "Create", theme.accent);
    // Same accent fill as ok but no confirming id, so it starts as Plain and turns Accent only
    // once it is the default item.
    auto* other = Coloured(dialog, wxID_ANY, "Export", theme.accent);
    auto* cancel = Coloured(dialog, wxID_CANCEL, "Cancel", theme.surfaceBackground);
    dialog->Show();
    vt_test::PumpEvents(50);

    EXPECT_EQ(vt::TakeRole(send, theme), vt::Role::Accent);
    EXPECT_EQ(vt::TakeRole(stop, theme), vt::Role::Destructive);
    EXPECT_EQ(vt::TakeRole(plain, theme), vt::Role::Plain);
    EXPECT_EQ(vt::TakeRole(glyph, theme), vt::Role::Flat);
    EXPECT_EQ(vt::TakeRole(icon, theme), vt::Role::Flat);
    EXPECT_EQ(vt::TakeRole(ok, theme), vt::Role::Accent);
    EXPECT_EQ(vt::TakeRole(other, theme), vt::Role::Plain);
    EXPECT_EQ(vt::TakeRole(cancel, theme), vt::Role::Plain);

    // The dialog's default item counts as confirming, and a temporary default wins over it.
    EXPECT_FALSE(vt::IsAffirmative(other));
    dialog->SetDefaultItem(other);
    EXPECT_TRUE(vt::IsAffirmative(other));
    EXPECT_EQ(vt::TakeRole(other, theme), vt::Role::Accent);
    dialog->SetTmpDefaultItem(cancel);
    EXPECT_FALSE(vt::IsAffirmative(other));
    EXPECT_TRUE(vt::IsAffirmative(cancel));
    dialog->SetTmpDefaultItem(nullptr);
    // A null window may be asked about and counts as not affirmative.
    EXPECT_FALSE(vt::IsAffirmative(nullptr));

    dialog->Destroy();
    frame->Destroy();
}
