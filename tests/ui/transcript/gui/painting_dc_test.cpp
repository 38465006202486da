// The transcript's painting context: what it remembers of the text changes nothing on the screen,
// in either theme, and after the font size or the theme changed under it.
#include "tests/ui/transcript/gui/transcript_fixture.h"

#include "app/base/themes.h"

namespace {

class PaintingTest : public TranscriptTest {
protected:
    // What the screen shows of the transcript once it was painted again.
    wxImage Painted()
    {
        frame->Raise();
        int paints = 0;
        const auto count = [&paints](wxPaintEvent& event) {
            ++paints;
            event.Skip();
        };
        ctrl->Bind(wxEVT_PAINT, count);
        ctrl->Refresh(false);
        vt_test::PumpUntil([&paints] { return paints > 0; }, 5000);
        ctrl->Unbind(wxEVT_PAINT, count);
        vt_test::PumpEvents(20);
        return vt_test::CaptureScreen(wxRect(ctrl->ClientToScreen(wxPoint(0, 0)), ctrl->GetClientSize()));
    }

    // The transcript painted with the memory of measurements and without it; another window put
    // over this one between the two is painted over once more.
    std::pair<wxImage, wxImage> PaintedBothWays()
    {
        std::pair<wxImage, wxImage> shots;
        for (int attempt = 0; attempt < 2; ++attempt) {
            ctrl->GetPaintMeasures().enabled = true;
            Painted();  // what the last change left unmeasured is measured now
            const size_t remembered = ctrl->GetPaintMeasures().Remembered();
            shots.first = Painted();
            EXPECT_GT(ctrl->GetPaintMeasures().Remembered(), remembered) << "the memory answered";
            ctrl->GetPaintMeasures().enabled = false;
            shots.second = Painted();
            ctrl->GetPaintMeasures().enabled = true;
            if (SamePixels(shots.first, shots.second)) break;
        }
        return shots;
    }

    static bool SamePixels(const wxImage& a, const wxImage& b)
    {
        return a.IsOk() && b.IsOk() && a.GetSize() == b.GetSize() &&
               std::equal(a.GetData(), a.GetData() + a.GetWidth() * a.GetHeight() * 3, b.GetData());
    }

    void WriteMarkdown()
    {
        display->DisplayUserMessage("What changed in the **north** report?", "");
        display->DisplayAssistantMessage(
            "M",
            "## Orders\nOrders rose by **12 %** while *returns* fell; the `north` region led, and caf\u00e9 "
            "sales \u20ac rose with a line long enough to wrap at least once or twice in a window this wide, "
            "_emphasis_ and **bold `code` inside** on the way.\n"
            "- one item\n  - a nested item with `code`\n1. numbered\n"
            "```cpp\nint main() { return 0; }  // a comment\n```\n"
            "> quoted **text**\n\nThe end, with AVATAR kerning and office ligatures.",
            display->GetAssistantColour());
        vt_test::PumpUntil([this] { return !ctrl->GetBuffer().IsDirty() && !ctrl->IsLayoutDeferred(); }, 5000);
    }
};

TEST_F(PaintingTest, DrawsAsTheWindowsOwnContextInBothThemesAndAfterChanges)
{
    const ThemeData themes[] = {ThemeManager::GetDarkTheme(), ThemeManager::GetLightTheme()};
    display->ApplyTheme(themes[0]);
    WriteMarkdown();
    std::vector<wxImage> shown;
    // Each step changes the text's look with measurements of the old one remembered.
    const std::function<void()> steps[] = {
        [] {},
        [&] { display->ApplyTheme(themes[1]); },
        [&] { display->SetFont(wxFont(17, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL)); },
        [&] { display->ApplyTheme(themes[0]); },
        [&] { display->SetFont(wxFont(11, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL)); },
    };
    for (size_t step = 0; step < std::size(steps); ++step) {
        steps[step]();
        vt_test::PumpUntil([this] { return !ctrl->GetBuffer().IsDirty() && !ctrl->IsLayoutDeferred(); }, 5000);
        const auto [remembering, measuring] = PaintedBothWays();
        ASSERT_TRUE(remembering.IsOk());
        EXPECT_TRUE(SamePixels(remembering, measuring)) << "step " << step;
        for (const wxImage& before : shown) EXPECT_FALSE(SamePixels(before, remembering)) << "step " << step;
        shown.push_back(remembering);
    }
    // Paints that follow each other closely ask the display server for the window's resolution
    // once (twice where a second passed in between), not at every paint.
    const size_t asked = ctrl->GetPaintMeasures().ResolutionsAsked();
    Painted();
    Painted();
    Painted();
    EXPECT_LE(ctrl->GetPaintMeasures().ResolutionsAsked(), asked + 1);
}

}  // namespace
