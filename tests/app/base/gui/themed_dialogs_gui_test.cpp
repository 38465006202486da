/*
 * Drives the themed text entry and single choice dialogs and checks their colours, sizes, keys and
 * results. Most tests show a dialog without a modal loop, send it events through the fixture's
 * helpers and read its state straight after, since those events are handled before the helper
 * returns. Where real timing matters, such as focus, layout or painting, they pump events until a
 * condition holds or a time limit passes. Modal runs go through VtShowModalWithScrim, either for
 * real or answered by a hook. The last test reads button colours from the screen.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "app/base/gui/themed_dialogs.h"
#include "app/base/themes.h"
#include "tests/support/gui/look_checks.h"
#include "tests/support/gui_test.h"

namespace {

wxArrayString Strings(std::initializer_list<const char*> items)
{
    wxArrayString out;
    for (const char* s : items)
        out.Add(s);
    return out;
}

// Gives each test a shown owner frame and the Nord theme. Dialogs are locals of the tests, so they
// are gone before TearDown destroys the frame that is their parent.
class ThemedDialogsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame = new wxFrame(nullptr, wxID_ANY, "owner", wxDefaultPosition, wxSize(900, 700));
        frame->Show();
        vt_test::PumpEvents(30);
    }
    void TearDown() override { frame->Destroy(); }

    // Sends the event that Return produces in a field, without a key press, so the field needs no
    // focus.
    static void PressEnter(wxTextCtrl* field)
    {
        wxCommandEvent enter(wxEVT_TEXT_ENTER, field->GetId());
        enter.SetEventObject(field);
        field->ProcessWindowEvent(enter);
    }

    // Sends a key press to the dialog as the toolkit does first; true when it was consumed.
    static bool PressKey(wxDialog& dialog, int key)
    {
        wxKeyEvent press(wxEVT_CHAR_HOOK);
        press.m_keyCode = key;
        press.SetEventObject(&dialog);
        // False when no handler took the event or the handler skipped it, which is how the tests
        // see that a key was left to the toolkit.
        return dialog.ProcessWindowEvent(press);
    }

    // SetSelection changes the list without sending an event, so the event a click would cause is
    // built by hand. Without it the dialog would not hear of the change and its detail line would
    // stay as it was.
    static void Select(VtThemedSingleChoiceDialog& dialog, int index)
    {
        dialog.List()->SetSelection(index);
        wxCommandEvent changed(wxEVT_LISTBOX, dialog.List()->GetId());
        changed.SetEventObject(dialog.List());
        changed.SetInt(index);
        dialog.List()->ProcessWindowEvent(changed);
    }

    wxFrame* frame = nullptr;
    const ThemeData theme = ThemeManager::GetNordTheme();
};

}  // namespace

TEST_F(ThemedDialogsTest, TextEntryEnablesOkOnlyForNonBlankText)
{
    VtThemedTextEntryDialog dialog(frame, theme, "New Project", "Project name:", "Create");
    dialog.Show();
    // The real size arrives some time after Show. The result of the wait is ignored because the
    // checks below report the actual numbers if it ran out.
    vt_test::PumpUntil([&] { return dialog.GetSize().x >= 420 && dialog.GetSize().y >= 190; }, 10000);
    EXPECT_GE(dialog.GetSize().x, 420);
    EXPECT_GE(dialog.GetSize().y, 190);
    EXPECT_EQ(dialog.OkButton()->GetLabel(), "Create");
    EXPECT_EQ(dialog.OkButton()->GetBackgroundColour(), theme.accent);
    EXPECT_EQ(dialog.OkButton()->GetForegroundColour(), theme.textOnAccent);
    auto* cancel = wxDynamicCast(dialog.FindWindow(wxID_CANCEL), wxButton);
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->GetLabel(), "Cancel");
    EXPECT_EQ(cancel->GetBackgroundColour(), theme.surfaceBackground);
    EXPECT_EQ(dialog.GetBackgroundColour(), theme.surfaceBackground);
    EXPECT_FALSE(dialog.OkButton()->IsEnabled());

    dialog.Field()->SetValue(" \t  ");
    EXPECT_FALSE(dialog.OkButton()->IsEnabled());
    // Starts from 0 so that a dialog ended by mistake would show: Return on blank text must leave
    // both the code and the window as they are.
    dialog.SetReturnCode(0);
    PressEnter(dialog.Field());
    EXPECT_TRUE(dialog.IsShown());
    EXPECT_EQ(dialog.GetReturnCode(), 0);

    dialog.Field()->SetValue("  My Project  ");
    EXPECT_TRUE(dialog.OkButton()->IsEnabled());
    // Blank text is judged without its spaces, but the value comes back as typed; trimming is left
    // to the caller.
    EXPECT_EQ(dialog.GetValue(), "  My Project  ");
    // The dialog was opened with Show, so accepting it has to hide it and set the return code with
    // no modal loop to end.
    PressEnter(dialog.Field());
    EXPECT_FALSE(dialog.IsShown());
    EXPECT_EQ(dialog.GetReturnCode(), wxID_OK);
}

// A text given to edit (a title to rename) opens selected whole, so typing replaces it; the two
// buttons stand in the desktop's order, the confirming one last.
TEST_F(ThemedDialogsTest, GivenTextOpensSelectedAndTheButtonsKeepTheDesktopsOrder)
{
    VtThemedTextEntryDialog dialog(frame, theme, "Rename Conversation", "Enter a new conversation title:", "OK");
    dialog.Field()->SetValue("Quarterly planning notes");
    dialog.Show();
    // Waits for the whole text, positions 0 to 24 here, to be selected, as that may happen only
    // after Show has returned.
    ASSERT_TRUE(vt_test::PumpUntil([&] {
        long from = 0, to = 0;
        dialog.Field()->GetSelection(&from, &to);
        return from == 0 && to == dialog.Field()->GetLastPosition();
    }, 5000));
    auto* cancel = dialog.FindWindow(wxID_CANCEL);
    ASSERT_NE(cancel, nullptr);
    // Compares left edges on the screen, so Cancel has to stand to the left of the confirming
    // button.
    EXPECT_LT(cancel->GetScreenPosition().x, dialog.OkButton()->GetScreenPosition().x);
}

TEST_F(ThemedDialogsTest, TextEntryRunsModallyAndReturnEndsIt)
{
    VtThemedTextEntryDialog dialog(frame, theme, "New Skill", "Skill name:", "Create");
    // Queued calls run once events are handled, which is inside the modal loop started below. They
    // run in the order queued, so the fallback comes after Return has been tried.
    dialog.CallAfter([&dialog] {
        EXPECT_TRUE(dialog.IsModal());
        dialog.Field()->SetValue("report-writer");
        PressEnter(dialog.Field());
    });
    // Ends the run if Return failed to, so a fault cannot hang the test.
    dialog.CallAfter([&dialog] {
        if (dialog.IsModal())
            dialog.EndModal(wxID_ABORT);
    });
    EXPECT_EQ(VtShowModalWithScrim(frame, &dialog, true), wxID_OK);
    EXPECT_EQ(dialog.GetValue(), "report-writer");
}

TEST_F(ThemedDialogsTest, ShowModalHookAnswersInsteadOfAModalLoop)
{
    VtThemedTextEntryDialog dialog(frame, theme, "Rename", "Name:", "Rename");
    // The hook stands in for the user: it fills the field and returns the code. The cast holds
    // because only this dialog is shown while the hook is set.
    VtSetShowModalHook([](wxDialog& d) {
        static_cast<VtThemedTextEntryDialog&>(d).Field()->SetValue("Renamed");
        return wxID_OK;
    });
    EXPECT_EQ(VtShowModalWithScrim(frame, &dialog, false), wxID_OK);
    EXPECT_EQ(dialog.GetValue(), "Renamed");
    VtSetShowModalHook({});
    // With no dialog to show, the answer is the same as a cancel.
    EXPECT_EQ(VtShowModalWithScrim(frame, nullptr, false), wxID_CANCEL);
}

TEST_F(ThemedDialogsTest, SingleChoiceSelectionDetailsAndDelete)
{
    const wxArrayString entries = Strings({"alpha", "beta", "gamma"});
    VtThemedSingleChoiceDialog dialog(frame, theme, "Skills", "Select a Skill to open:", entries, "Open");
    dialog.Show();
    vt_test::PumpUntil([&] { return dialog.GetSize().x >= 620 && dialog.GetSize().y >= 360; }, 10000);
    EXPECT_GE(dialog.GetSize().x, 620);
    EXPECT_GE(dialog.GetSize().y, 360);
    EXPECT_EQ(dialog.List()->GetBackgroundColour(), theme.inputBackground);
    // The first entry is selected from the start, so the confirming button is enabled before the
    // user picks anything.
    EXPECT_EQ(dialog.GetSelection(), 0);
    EXPECT_TRUE(dialog.OkButton()->IsEnabled());
    EXPECT_FALSE(dialog.DetailLine()->IsShown());

    // Details shorter than the list: the entry without one shows an empty line.
    dialog.SetItemDetails(Strings({"first", "second"}));
    EXPECT_TRUE(dialog.DetailLine()->IsShown());
    EXPECT_EQ(dialog.DetailLine()->GetLabel(), "first");
    Select(dialog, 2);
    EXPECT_EQ(dialog.DetailLine()->GetLabel(), "");
    Select(dialog, 1);
    EXPECT_EQ(dialog.DetailLine()->GetLabel(), "second");

    // Without a handler Delete is an ordinary key.
    EXPECT_FALSE(PressKey(dialog, WXK_DELETE));

    std::vector<std::pair<int, wxString>> asked;
    bool allow = false;
    // Captures allow by reference, so setting it to true further down makes the same handler
    // agree.
    dialog.SetDeleteHandler([&](int index, const wxString& text) {
        asked.emplace_back(index, text);
        return allow;
    });
    // Refused: nothing removed, but the key press is still consumed.
    EXPECT_TRUE(PressKey(dialog, WXK_DELETE));
    EXPECT_EQ(dialog.List()->GetCount(), 3u);
    ASSERT_EQ(asked.size(), 1u);
    // The handler gets the index and text of the selected entry, here the one chosen by the last
    // Select.
    EXPECT_EQ(asked[0], std::make_pair(1, wxString("beta")));

    // Deleting the last entry selects the new last one.
    allow = true;
    Select(dialog, 2);
    EXPECT_TRUE(PressKey(dialog, WXK_NUMPAD_DELETE));
    EXPECT_EQ(dialog.List()->GetCount(), 2u);
    // Index 2 was removed from three entries, so the selection falls back to 1, which is beta, and
    // the detail line follows it.
    EXPECT_EQ(dialog.GetSelection(), 1);
    EXPECT_EQ(dialog.DetailLine()->GetLabel(), "second");

    // Deleting the first keeps the index: "beta" moves up and keeps its detail.
    Select(dialog, 0);
    EXPECT_TRUE(PressKey(dialog, WXK_DELETE));
    EXPECT_EQ(dialog.List()->GetString(0), "beta");
    EXPECT_EQ(dialog.GetSelection(), 0);
    // Shows that the details shift along with the entries: had only the list lost its first item,
    // index 0 would now show "first".
    EXPECT_EQ(dialog.DetailLine()->GetLabel(), "second");

    EXPECT_TRUE(PressKey(dialog, WXK_DELETE));
    EXPECT_EQ(dialog.List()->GetCount(), 0u);
    // With the last entry gone there is nothing to select, so the index is -1 and the dialog can
    // no longer be confirmed.
    EXPECT_EQ(dialog.GetSelection(), -1);
    EXPECT_FALSE(dialog.OkButton()->IsEnabled());
    EXPECT_EQ(dialog.DetailLine()->GetLabel(), "");
    // One refused request for beta, then gamma, alpha and beta, so the handler was asked once for
    // each press.
    EXPECT_EQ(asked.size(), 4u);

    EXPECT_FALSE(PressKey(dialog, 'a'));
}

// Each entry's detail shows whole as the arrow keys reach it, as written ("&" too): a Skill's
// description runs to a few lines, and a line of room cut it after its first.
TEST_F(ThemedDialogsTest, SingleChoiceDetailsShowWholeAsTheKeysMove)
{
    const wxArrayString details = Strings(
        {"Drafts the weekly report from the notes of the week: gathers what was done, what slipped and what "
         "comes next, groups it by project, and writes it in the team's usual headings and tone, ready to send.",
         "Q&A sheets for the garden club", ""});
    VtThemedSingleChoiceDialog dialog(frame, theme, "Open Skill", "Select a Skill to open:",
                                      Strings({"weekly-report", "club-answers", "translate"}), "Open");
    dialog.SetItemDetails(details);
    dialog.CentreOnParent();
    dialog.Show();
    // The simulated keys go to whichever window has the focus, so the list must have it before the
    // first one is sent.
    ASSERT_TRUE(vt_test::PumpUntil([&] { return dialog.List()->HasFocus(); }, 3000));
    wxUIActionSimulator keys;
    for (size_t index = 0; index < details.size(); ++index) {
        SCOPED_TRACE(index);
        // The first entry is already selected, so it is checked without a key press.
        if (index > 0) {
            keys.Char(WXK_DOWN);
            ASSERT_TRUE(vt_test::PumpUntil([&] { return dialog.GetSelection() == static_cast<int>(index); }, 2000));
        }
        vt_test::PumpEvents(30);
        // GetLabelText drops the markers of keyboard shortcuts, so an ampersand escaped for
        // display reads as a single one. Line breaks added by wrapping are turned back into spaces
        // before the comparison.
        wxString shown = dialog.DetailLine()->GetLabelText();
        shown.Replace("\n", " ");
        EXPECT_EQ(shown, details[index]);
        EXPECT_EQ(vt_look::LayoutFaults(&dialog), "");
    }
}

TEST_F(ThemedDialogsTest, SingleChoiceWithoutEntriesAndDoubleClick)
{
    VtThemedSingleChoiceDialog empty(frame, theme, "Models", "Pick a model:", wxArrayString(), "Use");
    empty.Show();
    vt_test::PumpEvents(30);
    EXPECT_EQ(empty.GetSelection(), -1);
    EXPECT_FALSE(empty.OkButton()->IsEnabled());
    bool called = false;
    // The handler would agree to a deletion, but with no entry selected it must not be asked, and
    // the key is left alone.
    empty.SetDeleteHandler([&](int, const wxString&) { return called = true; });
    EXPECT_FALSE(PressKey(empty, WXK_DELETE));
    EXPECT_FALSE(called);

    VtThemedSingleChoiceDialog dialog(frame, theme, "Models", "Pick a model:", Strings({"one", "two"}), "Use");
    dialog.Show();
    vt_test::PumpEvents(30);
    Select(dialog, 1);
    // Built by hand like the selection event. A double click is expected to confirm the selected
    // entry just as the button does.
    wxCommandEvent dclick(wxEVT_LISTBOX_DCLICK, dialog.List()->GetId());
    dclick.SetEventObject(dialog.List());
    dialog.List()->ProcessWindowEvent(dclick);
    EXPECT_FALSE(dialog.IsShown());
    EXPECT_EQ(dialog.GetReturnCode(), wxID_OK);
    EXPECT_EQ(dialog.GetSelection(), 1);
}

// A disabled filled button looks disabled in a dark and a light theme: read from the screen, its
// fill moves off the enabled one's toward the window behind it, and its caption is dimmer than the
// enabled one's but still reads on it.
TEST_F(ThemedDialogsTest, ADisabledFilledButtonLooksDisabledAndStaysReadable)
{
    using Maker = wxButton* (*)(wxWindow*, wxWindowID, const wxString&, const ThemeData&, int);
    // Both makers share one signature, so the same checks run for each fill in each theme, four
    // passes in all.
    const std::pair<const char*, Maker> fills[] = {{"accent", &VtMakeThemedAccentButton},
                                                   {"danger", &VtMakeThemedDangerButton}};
    for (const ThemeData& t : {ThemeManager::GetDarkTheme(), ThemeManager::GetLightTheme()}) {
        for (const auto& [what, make] : fills) {
            SCOPED_TRACE(t.id + " " + what);
            auto* panel = new wxPanel(frame);
            panel->SetBackgroundColour(t.surfaceBackground);
            // The two buttons are made alike and differ only in being disabled, so what differs on
            // the screen comes from that.
            auto* on = make(panel, wxID_ANY, "Create Project", t, 40);
            auto* off = make(panel, wxID_ANY, "Create Project", t, 40);
            off->Disable();
            auto* row = new wxBoxSizer(wxHORIZONTAL);
            row->Add(on, 0, wxALL, 20);
            row->Add(off, 0, wxALL, 20);
            panel->SetSizer(row);
            panel->SetSize(frame->GetClientSize());
            panel->Layout();
            // Adds up the differences of the three channels, from 0 to 765. For example (10, 20,
            // 30) and (20, 20, 0) are 10 + 0 + 30 = 40 apart.
            const auto far = [](const wxColour& a, const wxColour& b) {
                return std::abs(a.Red() - b.Red()) + std::abs(a.Green() - b.Green()) + std::abs(a.Blue() - b.Blue());
            };
            vt_look::Drawn enabled, disabled;
            // Takes a new reading on each try, because the buttons are painted some time after
            // layout. The first condition, within 12 of the set colour, makes sure the enabled
            // button is really drawn. The disabled fill must then be at least 60 away from it and
            // closer to the window colour, with a contrast of 3 or more but below the enabled
            // one's.
            const auto looks = [&] {
                enabled = vt_look::DrawnColours(on, on->GetScreenRect());
                disabled = vt_look::DrawnColours(off, off->GetScreenRect());
                return far(enabled.background, on->GetBackgroundColour()) < 12 &&
                       far(disabled.background, enabled.background) >= 60 &&
                       far(disabled.background, t.surfaceBackground) < far(enabled.background, t.surfaceBackground) &&
                       disabled.contrast >= 3.0 && disabled.contrast < enabled.contrast;
            };
            // The readings live outside the lambda, so a failure prints the last colours seen.
            EXPECT_TRUE(vt_test::PumpUntil(looks, 5000))
                << "enabled " << enabled.background.GetAsString(wxC2S_HTML_SYNTAX) << " at " << enabled.contrast
                << ", disabled " << disabled.background.GetAsString(wxC2S_HTML_SYNTAX) << " at " << disabled.contrast;
            // The frame serves all passes, so the panel is removed before the next one is put in
            // the same place.
            panel->Destroy();
        }
    }
}
