// How an attachment chip looks and answers the mouse: the rounded cover cut from the middle of a
// thumbnail, the colours chosen by the background's luminance, and the × against the card.
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/uiaction.h>

#include <vector>

#include "app/base/gui/wx_rgb.h"
#include "app/base/themes.h"
#include "attachments/gui/attachment_chip.h"
#include "tests/support/gui_test.h"

namespace {

// Puts real chips on a shown frame and checks what they draw and which callback a click reaches. A
// theme is made by overwriting the first colour role of the dark theme, which the chip reads as
// its background. Chips get callbacks that push their index into removed or opened; a test clicks
// with the real pointer, pumps events and compares those vectors. The frame must be shown and laid
// out before a click, since the pointer works in screen coordinates.
ThemeData WithBackground(const wxColour& background)
{
    ThemeData theme = ThemeManager::GetDarkTheme();
    theme.*(ThemeData::ColourRoles()[0]) = vt::ToRgb(background);
    return theme;
}

class AttachmentChipTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame = new wxFrame(nullptr, wxID_ANY, "chips", wxPoint(30, 30), wxSize(500, 200));
        frame->Show();
        vt_test::PumpEvents(20);
    }
    void TearDown() override
    {
        // A frame is deleted later, from the event loop, so the pump afterwards lets it and its
        // chips go while the vectors their callbacks write to still exist.
        frame->Destroy();
        vt_test::PumpEvents(20);
    }

    // The chip is a child of the frame, which destroys it unless the test does so first. The index
    // comes back through the callbacks and tells which chip answered.
    AttachmentChip* MakeChip(size_t index, bool image, const ThemeData& theme)
    {
        AttachmentChipModel model;
        model.isImage = image;
        model.name = image ? "shot.png" : "report.pdf";
        model.typeLabel = image ? "Image" : "PDF";
        model.size = 2048;
        if (image)
            model.thumbnail = wxImage(8, 240);
        return new AttachmentChip(
            frame, index, std::move(model), theme, [this](size_t i) { removed.push_back(i); },
            [this](size_t i) { opened.push_back(i); });
    }

    void ClickAt(wxWindow* window, const wxPoint& client)
    {
        wxUIActionSimulator sim;
        const wxPoint screen = window->ClientToScreen(client);
        sim.MouseMove(screen);
        // The pointer may arrive after MouseMove returns, and a click sent too early would land at
        // the old position. A failed assertion leaves just this helper, and the test goes on.
        ASSERT_TRUE(vt_test::PumpUntil([&] { return wxGetMousePosition() == screen; }));
        sim.MouseClick();
        vt_test::PumpEvents(40);
    }

    wxFrame* frame = nullptr;
    std::vector<size_t> removed, opened;
};

}  // namespace

TEST(AttachmentChipCover, TakesTheMiddleRowsOfATallThumbnailWithRoundCorners)
{
    // Row y of the thumbnail is grey level y; covering 72 x 72 scales it by 9 and keeps the
    // scaled rows 1044 to 1115, that is thumbnail rows 116 to 123.
    wxImage thumbnail(8, 240);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 8; ++x)
            thumbnail.SetRGB(x, y, y, y, y);
    const wxImage cover = AttachmentChip::BuildRoundedCover(thumbnail, 72, 72, 10).ConvertToImage();
    ASSERT_EQ(cover.GetSize(), wxSize(72, 72));
    EXPECT_NEAR(cover.GetRed(36, 0), 116, 2);
    EXPECT_NEAR(cover.GetRed(36, 71), 123, 2);
    ASSERT_TRUE(cover.HasAlpha());
    // With radius 10 a corner pixel's centre lies about 9.5 x 1.41 = 13.4 from the centre of its
    // arc, outside the circle, so it is fully clear. The edge midpoints checked below are beyond
    // the arcs and stay opaque.
    for (const wxPoint corner : {wxPoint(0, 0), wxPoint(71, 0), wxPoint(0, 71), wxPoint(71, 71)})
        EXPECT_EQ(cover.GetAlpha(corner.x, corner.y), 0) << corner.x << "," << corner.y;
    EXPECT_EQ(cover.GetAlpha(36, 36), 255);
    EXPECT_EQ(cover.GetAlpha(36, 0), 255);
    EXPECT_EQ(cover.GetAlpha(0, 36), 255);
}

TEST_F(AttachmentChipTest, TheBadgeTextFollowsTheBackgroundLuminance)
{
    struct Case {
        wxColour background;
        wxColour badgeText;
    };
    // Luminance 128 exactly is light; just below it is dark, and the badge text takes the background.
    const Case cases[] = {
        {wxColour(128, 128, 128), wxColour(255, 255, 255)},
        {wxColour(127, 128, 128), wxColour(127, 128, 128)},
        {wxColour(0, 0, 0), wxColour(0, 0, 0)},
        {wxColour(250, 250, 250), wxColour(255, 255, 255)},
    };
    for (const Case& c : cases) {
        AttachmentChip* chip = MakeChip(0, false, WithBackground(c.background));
        EXPECT_EQ(chip->BadgeText().GetAsString(wxC2S_HTML_SYNTAX).utf8_string(),
                  c.badgeText.GetAsString(wxC2S_HTML_SYNTAX).utf8_string())
            << c.background.GetAsString(wxC2S_HTML_SYNTAX).utf8_string();
        chip->Destroy();
    }
}

TEST_F(AttachmentChipTest, TheCrossRemovesAfterTheEventAndTheCardOpensAnImage)
{
    const ThemeData theme = ThemeManager::GetDarkTheme();
    AttachmentChip* image = MakeChip(3, true, theme);
    AttachmentChip* file = MakeChip(4, false, theme);
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    sizer->Add(image, 0, wxALL, 8);
    sizer->Add(file, 0, wxALL, 8);
    frame->SetSizer(sizer);
    frame->Layout();
    vt_test::PumpEvents(30);
    ASSERT_TRUE(image->HasCover());
    // The middle of this rectangle is 48 + 11 = 59 across and 2 + 11 = 13 down, the point clicked
    // on the cross later; for the file it is 184 + 11 = 195.
    EXPECT_EQ(image->CloseHitRect(), wxRect(48, 2, 22, 22));
    EXPECT_EQ(file->CloseHitRect(), wxRect(184, 2, 22, 22));

    ClickAt(file, wxPoint(100, 40));  // a document's card opens nothing
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(removed.empty());
    ClickAt(image, wxPoint(30, 45));
    EXPECT_TRUE(vt_test::PumpUntil([&] { return !opened.empty(); }));
    EXPECT_EQ(opened, std::vector<size_t>({3}));
    EXPECT_TRUE(removed.empty());
    ClickAt(file, wxPoint(195, 13));
    EXPECT_TRUE(vt_test::PumpUntil([&] { return !removed.empty(); }));
    EXPECT_EQ(removed, std::vector<size_t>({4}));
    ClickAt(image, wxPoint(59, 13));
    EXPECT_TRUE(vt_test::PumpUntil([&] { return removed.size() > 1; }));
    EXPECT_EQ(removed, std::vector<size_t>({4, 3}));
    // The cross lies on the card, so an unchanged count shows that the last click was not also
    // taken as one on the card.
    EXPECT_EQ(opened.size(), 1u);
}
