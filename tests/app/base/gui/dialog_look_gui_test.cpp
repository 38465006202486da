// The dialog look on a small real window tree: the theming order leaves every part in its own
// colours, and each dialog family gets its button heights.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/base/gui/dialog_look.h"
#include "app/base/themes.h"
#include "tests/support/gui_test.h"

namespace {

using namespace vt_dialog_look;

TEST(DialogLook, TheThemingOrderLeavesEachPartItsColours)
{
    // The expected colours are read from this same theme object, so the checks follow the theme;
    // only the last colour check uses fixed numbers.
    const ThemeData theme = ThemeManager::GetDarkTheme();
    auto* dialog = new wxDialog(nullptr, wxID_ANY, "Look", wxDefaultPosition, wxSize(500, 400));
    auto* list = new wxListCtrl(dialog, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT);
    auto* outer = new wxPanel(dialog);
    // The second panel level shows that theming goes down the whole tree and not just to the
    // dialog's direct children.
    auto* inner = new wxPanel(outer);
    auto* deepText = new wxStaticText(inner, wxID_ANY, "two panels deep");
    auto* hint = new wxStaticText(dialog, wxID_ANY, "a hint");
    auto* field = new wxTextCtrl(inner, wxID_ANY, "typed");
    // Kept from before theming, so the later inequality proves that the field's colour was really
    // changed and did not match by chance.
    const wxColour fieldBefore = field->GetBackgroundColour();
    auto* plain = new wxButton(inner, wxID_ANY, "Plain");
    auto* accent = MakeAccentButton(dialog, wxID_OK, "Save", theme, Family::Providers);
    auto* flat = MakeFlatButton(outer, wxID_CANCEL, "Close", theme, Family::Providers);
    auto* danger = MakeDangerButton(dialog, wxID_DELETE, "Delete", theme);
    auto* line = MakeHairline(dialog, theme);
    dialog->Show();
    vt_test::PumpEvents(30);

    // Names the parts that need something other than the general colours. The plain button, the
    // deep text, the field and the hairline are left out on purpose: the first three must get
    // their colours from the general pass, and the hairline must keep its own.
    StyledParts parts;
    parts.reportList = list;
    parts.accent = {accent};
    parts.flat = {flat};
    parts.danger = {danger};
    parts.hints = {hint};
    // Runs once the whole tree exists, because it colours the windows it finds there.
    ApplyDialogTheme(dialog, theme, parts);
    vt_test::PumpEvents(30);

    const auto& roles = ThemeData::ColourRoles();
    // Each role is a pointer to a ThemeData member, looked up by its place in the table, so the
    // numbers below depend on the table's order.
    auto role = [&](int index) { return theme.*roles[static_cast<size_t>(index)]; };
    EXPECT_EQ(dialog->GetBackgroundColour(), role(5));
    EXPECT_EQ(list->GetBackgroundColour(), role(4));
    EXPECT_EQ(list->GetForegroundColour(), role(7));
    EXPECT_EQ(deepText->GetForegroundColour(), role(7));
    // The hint and the deep text are both static texts; being listed in parts.hints is what gives
    // this one role 8 instead of 7.
    EXPECT_EQ(hint->GetForegroundColour(), role(8));
    EXPECT_EQ(plain->GetBackgroundColour(), role(3));
    EXPECT_EQ(plain->GetForegroundColour(), role(7));
    // Filled buttons keep their text and take a fill it reads on; the flat one reads already.
    EXPECT_EQ(accent->GetBackgroundColour(), wxColour(ReadablePair(role(10), role(9)).second));
    EXPECT_EQ(accent->GetForegroundColour(), role(10));
    EXPECT_EQ(flat->GetBackgroundColour(), role(5));
    EXPECT_EQ(flat->GetForegroundColour(), role(8));
    EXPECT_EQ(danger->GetBackgroundColour(), wxColour(ReadablePair(role(12), role(11)).second));
    EXPECT_EQ(danger->GetForegroundColour(), role(12));
    // Fields take the theme's field colours, not the desktop theme's.
    EXPECT_NE(fieldBefore, role(3));
    EXPECT_EQ(field->GetBackgroundColour(), role(3));
    EXPECT_EQ(field->GetForegroundColour(), role(7));
    EXPECT_EQ(line->GetBackgroundColour(), role(13));
    EXPECT_EQ(line->GetSize().GetHeight(), 1);
    // Ties index 9 to a known colour. The other checks read through the same table as the
    // expectation, so a shifted table could go unnoticed without this.
    EXPECT_EQ(role(9), wxColour(43, 136, 216));
    dialog->Destroy();
}

TEST(DialogLook, ButtonHeightsFollowTheFamily)
{
    const ThemeData theme = ThemeManager::GetDarkTheme();
    auto* dialog = new wxDialog(nullptr, wxID_ANY, "Heights");
    // Only the Providers family takes the height asked for, here 36.
    EXPECT_EQ(MakeAccentButton(dialog, wxID_ANY, "Keys", theme, Family::Providers, 36)->GetSize().GetHeight(), 36);
    // These families keep 32 whatever is passed, which is why the requests are 36 and 40: a height
    // that was let through would show.
    for (Family family : {Family::ServiceKeys, Family::ModelDownload, Family::ModelManager}) {
        EXPECT_EQ(MakeFlatButton(dialog, wxID_ANY, "Close", theme, family, 36)->GetSize().GetHeight(), 32);
        EXPECT_EQ(MakeAccentButton(dialog, wxID_ANY, "Go", theme, family, 40)->GetSize().GetHeight(), 32);
    }
    EXPECT_EQ(MakeDangerButton(dialog, wxID_ANY, "Delete", theme)->GetSize().GetHeight(), 32);
    // A null window must be accepted and left alone, so callers need no check of their own.
    ApplyDialogThemeRecursive(nullptr, *wxRED, *wxRED, *wxRED);  // nothing to do
    dialog->Destroy();
}

}  // namespace
