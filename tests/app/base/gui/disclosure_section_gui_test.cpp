// The disclosure section in a real window: the header's click and keys open and close the body,
// the section grows and shrinks with it, and the owner hears of the user's toggles only.
#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "app/base/gui/disclosure_section.h"
#include "tests/support/gui_test.h"

namespace {

TEST(DisclosureSection, TheHeaderOpensAndClosesTheBody)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "Section", wxDefaultPosition, wxSize(400, 300));
    auto* section = new DisclosureSection(frame, "Advanced");
    auto* body = new wxStaticText(section->GetPane(), wxID_ANY, "inside");
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(body, 0, wxALL, 8);
    section->GetPane()->SetSizer(column);
    int toggles = 0;
    section->OnToggled([&] { ++toggles; });
    frame->Show();
    vt_test::PumpEvents(30);

    EXPECT_FALSE(section->IsExpanded());
    EXPECT_FALSE(section->GetPane()->IsShown());
    EXPECT_EQ(section->GetLabel(), "Advanced");
    const int closedHeight = section->GetBestSize().y;
    EXPECT_GT(closedHeight, 0);
    EXPECT_GT(section->GetHeader()->GetBestSize().x, section->GetHeader()->GetTextExtent("Advanced").x);

    // A click on the header opens the body.
    wxMouseEvent click(wxEVT_LEFT_DOWN);
    click.SetEventObject(section->GetHeader());
    section->GetHeader()->GetEventHandler()->ProcessEvent(click);
    EXPECT_TRUE(section->IsExpanded());
    EXPECT_TRUE(section->GetPane()->IsShown());
    EXPECT_EQ(toggles, 1);
    EXPECT_GT(section->GetBestSize().y, closedHeight + body->GetBestSize().y);

    // Space closes it again, Return opens it; other keys do nothing.
    auto press = [&](int key) {
        wxKeyEvent down(wxEVT_KEY_DOWN);
        down.m_keyCode = key;
        down.SetEventObject(section->GetHeader());
        section->GetHeader()->GetEventHandler()->ProcessEvent(down);
    };
    press(WXK_SPACE);
    EXPECT_FALSE(section->IsExpanded());
    EXPECT_EQ(section->GetBestSize().y, closedHeight);
    press('A');
    EXPECT_FALSE(section->IsExpanded());
    press(WXK_RETURN);
    EXPECT_TRUE(section->IsExpanded());
    EXPECT_EQ(toggles, 3);

    // Opening and closing from code leaves the owner untold; the title can change.
    section->Collapse();
    section->Expand();
    section->SetLabel(wxString::FromUTF8("Advanced  \u00b7  XML tools"));
    EXPECT_TRUE(section->IsExpanded());
    EXPECT_EQ(toggles, 3);
    EXPECT_EQ(section->GetLabel().utf8_string(), "Advanced  \u00b7  XML tools");
    vt_test::PumpEvents(30);
    frame->Destroy();
    vt_test::PumpEvents(10);
}

}  // namespace
