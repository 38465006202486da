// The lightbox over a real frame: fit and caption, the four closing keys, the actions menu only
// when there are actions, and the bell for an image that is not valid.
#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "app/base/gui/os_services.h"
#include "app/base/gui/themed_dialogs.h"
#include "attachments/gui/image_lightbox.h"
#include "tests/support/gui_test.h"

namespace {

// Runs the lightbox without blocking by putting hooks in place of the bell, the popup menu and the
// modal loop. SetUp installs them after the host frame is shown; when the lightbox would go modal,
// the hook counts it and passes the dialog to onShow, where a test measures it or sends it events.
// The counters add up over several lightboxes in one test. The hooks capture the fixture, so
// TearDown clears them before the fixture goes away.
class LightboxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame = new wxFrame(nullptr, wxID_ANY, "host");
        frame->SetClientSize(1000, 800);
        frame->Show();
        vt_test::PumpEvents(20);
        VtSetBellHook([this] { ++bells; });
        VtSetPopupMenuHook([this](wxWindow*, wxMenu& menu, const wxPoint&) {
            ++menus;
            menuItems = static_cast<int>(menu.GetMenuItemCount());
            return menuChoice;
        });
        VtSetShowModalHook([this](wxDialog& dialog) {
            ++shown;
            onShow(dialog);
            return wxID_OK;
        });
    }
    void TearDown() override
    {
        VtSetBellHook(nullptr);
        VtSetPopupMenuHook(nullptr);
        VtSetShowModalHook(nullptr);
        frame->Destroy();
        vt_test::PumpEvents(20);
    }
    // Gives the size of the bitmap as displayed, not of the source image. With no bitmap in the
    // dialog it is 0 x 0, so a size comparison fails cleanly.
    static wxSize ShownSize(wxDialog& dialog)
    {
        for (wxWindow* child : dialog.GetChildren())
            if (auto* bitmap = dynamic_cast<wxStaticBitmap*>(child))
                return bitmap->GetBitmap().GetSize();
        return wxSize();
    }

    wxFrame* frame = nullptr;
    int bells = 0;
    int menus = 0;
    int menuItems = 0;
    int menuChoice = wxID_NONE;
    int shown = 0;
    // Starts as a function that does nothing, because calling an empty std::function throws.
    std::function<void(wxDialog&)> onShow = [](wxDialog&) {};
};

TEST_F(LightboxTest, FitsTheImageAndShowsItsPixelSize)
{
    wxSize size;
    std::string caption;
    onShow = [&](wxDialog& dialog) {
        size = ShownSize(dialog);
        // The length test skips short labels; even a bare size such as "12 × 12" has seven
        // characters and passes.
        for (wxWindow* child : dialog.GetChildren())
            if (auto* text = dynamic_cast<wxStaticText*>(child); text && text->GetLabel().length() > 2)
                caption = text->GetLabel().utf8_string();
    };
    VtShowImageLightbox(frame, wxImage(2000, 1000), *wxBLACK, *wxWHITE, "photo.png", {});
    // Both sides shrink by the same factor: 880 / 2000 = 0.44, and 1000 x 0.44 = 440. The caption
    // still gives the source's 2000 x 1000.
    EXPECT_EQ(size, wxSize(880, 440));
    EXPECT_EQ(caption, "photo.png  \xC2\xB7  2000 \xC3\x97 1000");
    VtShowImageLightbox(frame, wxImage(100, 100), *wxBLACK, *wxWHITE, "", {});
    // A picture that already fits is not enlarged.
    EXPECT_EQ(size, wxSize(100, 100));
    EXPECT_EQ(shown, 2);
}

// The caption under a small picture is as wide as the picture: the file name gives way, the pixel
// size is always whole, and no caption is wider than the label that shows it.
TEST_F(LightboxTest, TheCaptionNeverCutsThePixelSize)
{
    // One literal is split before its "e" because a hex escape takes every hex digit that follows,
    // so the letter would become part of the byte.
    const struct {
        const char* name;
        int width, height;
    } cases[] = {
        {"a.png", 120, 80},
        {"screenshot-2026-12-16-at-01.09.44-from-the-team-meeting.png", 120, 80},
        {"gr\xC3\xB6\xC3\x9F""e-\xC3\xA4\xC3\xB6\xC3\xBC-\xE5\x9B\xBE\xE7\x89\x87-long-picture-name.png", 160, 90},
        {"tiny-icon-with-a-name.png", 12, 12},
        {"photo.png", 2000, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        wxString label;
        int labelWidth = 0, textWidth = 0, imageWidth = 0;
        onShow = [&](wxDialog& dialog) {
            // Shown without a modal loop and pumped, so that layout has given the label its real
            // width before it is measured.
            dialog.Show();
            vt_test::PumpEvents(20);
            imageWidth = ShownSize(dialog).GetWidth();
            for (wxWindow* child : dialog.GetChildren())
                if (auto* text = dynamic_cast<wxStaticText*>(child); text && text->GetLabel().length() > 2) {
                    label = text->GetLabel();
                    labelWidth = text->GetSize().GetWidth();
                    textWidth = text->GetTextExtent(label).GetWidth();
                }
            dialog.Hide();
        };
        VtShowImageLightbox(frame, wxImage(c.width, c.height), *wxBLACK, *wxWHITE, wxString::FromUTF8(c.name), {});
        const std::string size = std::to_string(c.width) + " \xC3\x97 " + std::to_string(c.height);
        const std::string text = label.utf8_string();
        EXPECT_TRUE(text == size || text.ends_with("  \xC2\xB7  " + size)) << text;
        EXPECT_LE(textWidth, labelWidth) << text;
        // A bare size is exempt from the picture's width: under the 12-pixel icon the size alone
        // may be wider than the picture, and it must still be whole.
        if (text != size) {
            // A name keeps its first and last letters, and the line is no wider than the picture.
            EXPECT_EQ(text.front(), c.name[0]) << text;
            // Each name in the table ends in "png", so a kept ending puts a "g" right before the
            // separator.
            EXPECT_NE(text.find("g  \xC2\xB7  "), std::string::npos) << text;
            EXPECT_LE(textWidth, imageWidth) << text;
        }
    }
}

TEST_F(LightboxTest, ClosingKeysAndTheActionsMenu)
{
    int ran = 0;
    std::vector<int> answers;
    onShow = [&](wxDialog& dialog) {
        for (int key : {int(WXK_ESCAPE), int(WXK_RETURN), int(WXK_SPACE), int(WXK_NUMPAD_ENTER), int('a'),
                        int(WXK_LEFT)}) {
            // Cleared before each key, or the cancel code left by one key would be recorded for
            // the next, and 'a' and the left arrow would seem to close the dialog.
            dialog.SetReturnCode(0);
            wxKeyEvent press(wxEVT_CHAR_HOOK);
            press.m_keyCode = key;
            press.SetEventObject(&dialog);
            dialog.GetEventHandler()->ProcessEvent(press);
            answers.push_back(dialog.GetReturnCode());
        }
        wxContextMenuEvent menu(wxEVT_CONTEXT_MENU, dialog.GetId(), wxPoint(5, 5));
        menu.SetEventObject(&dialog);
        dialog.GetEventHandler()->ProcessEvent(menu);
    };
    VtShowImageLightbox(frame, wxImage(50, 50), *wxBLACK, *wxWHITE, "x.png", {});
    EXPECT_EQ(answers, (std::vector<int>{wxID_CANCEL, wxID_CANCEL, wxID_CANCEL, wxID_CANCEL, 0, 0}));
    EXPECT_EQ(menus, 0) << "no menu without actions";

    // The hook returns this as the chosen item's id; 2 picks the second action, so ids count from
    // 1. The actions add 1 and 10, so a total of 10 means the second ran once and the first did
    // not.
    menuChoice = 2;
    VtShowImageLightbox(frame, wxImage(50, 50), *wxBLACK, *wxWHITE, "x.png",
                        {{"First", [&] { ran += 1; }}, {"Second", [&] { ran += 10; }}});
    EXPECT_EQ(menus, 1);
    EXPECT_EQ(menuItems, 2);
    EXPECT_EQ(ran, 10);
}

TEST_F(LightboxTest, AnInvalidImageRingsTheBellAndShowsNothing)
{
    VtShowImageLightbox(frame, wxImage(), *wxBLACK, *wxWHITE, "bad.png", {});
    EXPECT_EQ(bells, 1);
    EXPECT_EQ(shown, 0);
}

}  // namespace
