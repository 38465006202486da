/*
 * Checks the icons by the pixels they render. StrokeColour finds the colour of a drawn stroke and
 * ExpectNear compares it with a small tolerance. The tests cover icons made directly, the flat
 * button's bitmap for each state, and the agent toggle switched on and off. A shown frame from the
 * fixture owns the buttons, so destroying it in TearDown frees them too.
 */
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/frame.h>

#include "app/base/gui/icons.h"
#include "app/base/themes.h"
#include "tests/support/gui_test.h"

namespace {

// Colour of the most opaque pixel: the middle of a stroke, free of edge smoothing.
wxColour StrokeColour(const wxBitmapBundle& bundle, const wxSize& size)
{
    const wxImage image = bundle.GetBitmap(size).ConvertToImage();
    // Starts below any real alpha, so the first pixel is taken even when it is fully transparent.
    int best = -1;
    wxColour colour;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x) {
            const int alpha = image.HasAlpha() ? image.GetAlpha(x, y) : 255;
            // Strictly greater, so among equally opaque pixels the first in row order is kept.
            if (alpha > best) {
                best = alpha;
                colour = wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
            }
        }
    // An image with nothing more opaque than 200 has no solid stroke to judge. The invalid colour
    // returned then fails the IsOk check in ExpectNear, so a blank icon cannot pass.
    return best > 200 ? colour : wxColour();
}

void ExpectNear(const wxColour& actual, const wxColour& expected)
{
    // A failed ASSERT leaves only this helper; the calling test goes on with its next check.
    ASSERT_TRUE(actual.IsOk());
    EXPECT_NEAR(actual.Red(), expected.Red(), 3);
    EXPECT_NEAR(actual.Green(), expected.Green(), 3);
    EXPECT_NEAR(actual.Blue(), expected.Blue(), 3);
}

class IconsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame = new wxFrame(nullptr, wxID_ANY, "icons");
        frame->Show();
        vt_test::PumpEvents(30);
    }
    void TearDown() override { frame->Destroy(); }
    wxFrame* frame = nullptr;
};

}  // namespace

TEST_F(IconsTest, MakeRendersEveryIconInTheRequestedColour)
{
    // Walks the ids as plain integers, so every value from Settings to Eject must have an icon; a
    // gap in the numbering would fail here.
    for (int id = VtIcons::Settings; id <= VtIcons::Eject; ++id) {
        const wxBitmapBundle icon = VtIcons::Make(id, wxColour(0xd0, 0x20, 0x30), wxNullColour, wxSize(48, 48));
        ASSERT_TRUE(icon.IsOk()) << id;
        EXPECT_EQ(icon.GetBitmap(wxSize(48, 48)).GetSize(), wxSize(48, 48)) << id;
        ExpectNear(StrokeColour(icon, wxSize(48, 48)), wxColour(0xd0, 0x20, 0x30));
    }
    // An id without an icon gives an invalid bundle, not a substitute picture.
    EXPECT_FALSE(VtIcons::Make(4, *wxRED, wxNullColour, wxSize(24, 24)).IsOk());
}

// The disabled colour is a blend: red is (216 + 59) / 2 = 137.5 against the expected 137, and the
// tolerance of 3 absorbs such halves.
TEST_F(IconsTest, FlatButtonTakesThemeColoursPerState)
{
    const ThemeData theme = ThemeManager::GetNordTheme();
    auto* button = new wxButton(frame, wxID_ANY, "");
    VtIcons::ApplyFlatButton(button, VtIcons::Settings, theme, theme.headerBackground);
    EXPECT_EQ(button->GetBackgroundColour(), theme.headerBackground);
    EXPECT_EQ(button->GetForegroundColour(), theme.textSecondary);
    ExpectNear(StrokeColour(button->GetBitmap(), wxSize(24, 24)), theme.textSecondary);
    // The current bitmap is the one shown under the pointer; it shares the accent with the pressed
    // one, while focus takes the full text colour.
    ExpectNear(StrokeColour(button->GetBitmapCurrent(), wxSize(24, 24)), theme.accent);
    ExpectNear(StrokeColour(button->GetBitmapFocus(), wxSize(24, 24)), theme.text);
    ExpectNear(StrokeColour(button->GetBitmapPressed(), wxSize(24, 24)), theme.accent);
    // Disabled: per-channel mean of textSecondary d8dee9 and header 3b4252.
    ExpectNear(StrokeColour(button->GetBitmapDisabled(), wxSize(24, 24)), wxColour(0x89, 0x90, 0x9d));

    VtIcons::ApplyButton(nullptr, VtIcons::Settings, {});  // a missing button is ignored
}

TEST_F(IconsTest, AgentToggleLightsInTheIconAccent)
{
    auto* button = new wxButton(frame, wxID_ANY, "");
    const ThemeData dark = ThemeManager::GetDarkTheme();
    VtIcons::ApplyAgentToggle(button, dark, true);
    EXPECT_EQ(button->GetBackgroundColour(), dark.composerBackground);
    // The dark theme lights the toggle in assistantAccent, whereas Nord below uses its general
    // accent, so both choices are covered.
    ExpectNear(StrokeColour(button->GetBitmap(), wxSize(24, 24)), dark.assistantAccent);

    const ThemeData nord = ThemeManager::GetNordTheme();
    VtIcons::ApplyAgentToggle(button, nord, true);
    ExpectNear(StrokeColour(button->GetBitmap(), wxSize(24, 24)), nord.accent);

    // The same button is styled a third time, so switching off must replace the lit bitmaps left
    // by the calls before.
    VtIcons::ApplyAgentToggle(button, nord, false);
    ExpectNear(StrokeColour(button->GetBitmap(), wxSize(24, 24)), nord.textSecondary);
    ExpectNear(StrokeColour(button->GetBitmapCurrent(), wxSize(24, 24)), nord.text);
}
