// Code boxes: geometry, stored code, frames at Flush and Reset, copy labels after pruning.
#include <wx/dcmemory.h>

#include "app/base/themes.h"
#include "tests/ui/transcript/gui/transcript_fixture.h"
#include "ui/transcript/gui/code_row_text.h"

namespace {

using CodeBoxTest = TranscriptTest;

const wxColour kLine(200, 200, 200);

std::vector<std::wstring> Lines(const wxString& text)
{
    std::vector<std::wstring> lines;
    std::wstring current;
    for (wchar_t c : text.ToStdWstring()) {
        if (c == L'\n') {
            lines.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) lines.push_back(current);
    return lines;
}

// The first character of the text's last line; none (0) when the text has no such line.
wchar_t LastLineStart(const wxString& text)
{
    const auto lines = Lines(text);
    return lines.empty() || lines.back().empty() ? L'\0' : lines.back().front();
}

// The whole transcript as the control draws it, laid out, on a black page.
wxImage Painted(ChatDisplayCtrl& ctrl)
{
    wxRichTextBuffer& buffer = ctrl.GetBuffer();
    const wxSize size = buffer.GetCachedSize();
    wxBitmap bitmap(std::max(size.x, 1), std::max(size.y, 1), 24);
    wxMemoryDC dc(bitmap);
    dc.SetBackground(*wxBLACK_BRUSH);
    dc.Clear();
    wxRichTextDrawingContext context(&buffer);
    for (wxRichTextObject* para : buffer.GetChildren())
        para->Draw(dc, context, buffer.GetOwnRange(), ctrl.GetSelection(), wxRect(wxPoint(0, 0), size), 0, 0);
    dc.SelectObject(wxNullBitmap);
    return bitmap.ConvertToImage();
}

bool SamePixels(const wxImage& a, const wxImage& b)
{
    return a.GetSize() == b.GetSize() &&
           std::equal(a.GetData(), a.GetData() + size_t(a.GetWidth()) * a.GetHeight() * 3, b.GetData());
}

// What a transcript shows: text, paragraph places and sizes, every character's colour, and its
// pixels, plain, with a selection from a frame into the code, and after a change of theme.
struct ShownTranscript {
    std::string text;
    std::string places;
    std::vector<wxColour> colours;
    std::vector<wxColour> themedColours;
    wxImage plain;
    wxImage selected;
    wxImage themed;
    size_t rowRuns = 0;
    wxColour codeColour;
    wxColour frameColour;
};

// A code box's rows are each one run that draws its frame and its code in their colours (one copy
// of a style instead of three): streamed in small pieces and stored, they show exactly what rows
// written as three runs show.
TEST_F(CodeBoxTest, RowsWrittenAsOneRunShowWhatThreeRunsShow)
{
    const std::string reply = "Before the box.\n```cpp\nint x = 1; // caf\xC3\xA9 \xE2\x82\xAC\n\n" +
                              std::string(150, 'y') + "\n    return x;\n```\nAfter the box.\n";
    const auto show = [&](bool oneRun) {
        ctrl->codeRowRuns = oneRun;
        display->DisplayAssistantPrefix("Model");
        for (size_t p = 0; p < reply.size(); p += 7) display->DisplayAssistantDelta(reply.substr(p, 7));
        display->DisplayAssistantComplete();
        // And stored, as a reopened chat writes it.
        display->BeginReplayBatch();
        display->DisplayAssistantMessage("Model", reply, kLine);
        display->EndReplayBatch();
        EXPECT_TRUE(vt_test::PumpUntil([&] {
            return !display->IsReplayPending() && !ctrl->GetBuffer().IsDirty() && !ctrl->IsLayoutDeferred();
        }));
        ShownTranscript shown;
        shown.text = Text();
        for (const wxRichTextObject* para : ctrl->GetBuffer().GetChildren()) {
            shown.places += std::to_string(para->GetPosition().y) + ":" + std::to_string(para->GetCachedSize().x) + "x" +
                            std::to_string(para->GetCachedSize().y) + " ";
            for (const wxRichTextObject* run : static_cast<const wxRichTextParagraph*>(para)->GetChildren())
                shown.rowRuns += wxDynamicCast(run, CodeRowText) ? 1 : 0;
        }
        for (long at = 0; at < ctrl->GetLastPosition(); ++at) shown.colours.push_back(ColourAt(at));
        shown.codeColour = display->GetRenderer().codeColour;
        shown.frameColour = display->GetRenderer().mutedColour;
        shown.plain = Painted(*ctrl);
        // From the frame before the first row's code into the long line's first row.
        ctrl->SetSelection(Find("int x") - 1, Find("yyyy") + 5);
        shown.selected = Painted(*ctrl);
        ctrl->SelectNone();
        display->ApplyTheme(ThemeManager::GetLightTheme());
        for (long at = 0; at < ctrl->GetLastPosition(); ++at) shown.themedColours.push_back(ColourAt(at));
        shown.themed = Painted(*ctrl);
        return shown;
    };
    const ShownTranscript oneRun = show(true);
    TearDown();
    SetUp();
    const ShownTranscript threeRuns = show(false);

    // Six rows each time: the code line, the empty line, the long line's three and the last.
    EXPECT_EQ(oneRun.rowRuns, 12u);
    EXPECT_EQ(threeRuns.rowRuns, 0u);
    EXPECT_EQ(oneRun.text, threeRuns.text);
    EXPECT_EQ(oneRun.places, threeRuns.places);
    EXPECT_TRUE(oneRun.colours == threeRuns.colours);
    EXPECT_TRUE(oneRun.themedColours == threeRuns.themedColours);
    EXPECT_FALSE(oneRun.colours == oneRun.themedColours);
    EXPECT_TRUE(SamePixels(oneRun.plain, threeRuns.plain));
    EXPECT_TRUE(SamePixels(oneRun.selected, threeRuns.selected));
    EXPECT_TRUE(SamePixels(oneRun.themed, threeRuns.themed));
    EXPECT_FALSE(SamePixels(oneRun.plain, oneRun.selected));
    // The code itself in the code colour, its frame in the frame's.
    const auto code = size_t(Find("int x"));
    EXPECT_EQ(oneRun.colours[code], oneRun.codeColour);
    EXPECT_EQ(oneRun.colours[code - 2], oneRun.frameColour);
    EXPECT_NE(oneRun.codeColour, oneRun.frameColour);
}

TEST_F(CodeBoxTest, BoxGeometryAndStoredCode)
{
    MarkdownRenderer& r = display->GetRenderer();
    r.ProcessDelta("```python\nprint('\xC3\xA9')\n\n" + std::string(150, 'y') + "\n```\n", kLine);
    const auto lines = Lines(ctrl->GetValue());
    ASSERT_EQ(lines.size(), 3u + 1 + 1 + 3 + 1);
    for (const auto& line : lines) EXPECT_EQ(line.size(), 72u) << vt_utf::WideToUtf8(line);
    EXPECT_EQ(lines[0].front(), L'\u256D');
    EXPECT_EQ(lines[1].substr(0, 12), L"\u2502 </> Python");
    EXPECT_EQ(lines[1].substr(64), L"Copy   \u2502");
    EXPECT_EQ(lines[4], L"\u2502 " + std::wstring(68, L' ') + L" \u2502");
    EXPECT_EQ(lines[5], L"\u2502 " + std::wstring(68, L'y') + L" \u2502");
    EXPECT_EQ(lines[7], L"\u2502 " + std::wstring(14, L'y') + std::wstring(54, L' ') + L" \u2502");
    EXPECT_EQ(lines[8].front(), L'\u2570');
    EXPECT_EQ(r.GetCodeBlock(0), "print('\xC3\xA9')\n\n" + std::string(150, 'y'));
    EXPECT_EQ(r.GetCodeBlock(5), "");
}

// In a transcript too narrow for 72 columns the box takes the columns that fit: every frame and
// code row is one laid-out line of the same width, the copy label whole on its title line.
TEST_F(CodeBoxTest, ANarrowTranscriptGetsANarrowerBoxThatNeverWraps)
{
    frame->SetSize(wxSize(520, 700));
    frame->Layout();
    vt_test::PumpEvents(30);
    MarkdownRenderer& r = display->GetRenderer();
    const int columns = r.FittingCodeBoxColumns();
    ASSERT_LT(columns, 72);
    ASSERT_GE(columns, 32);
    r.ProcessDelta("```cpp\nint value = compute(first_argument, second_argument, third_argument, fourth);\n```\n",
                   kLine);
    EXPECT_EQ(r.LastCodeBoxColumns(), columns);
    const auto lines = Lines(ctrl->GetValue());
    ASSERT_GE(lines.size(), 6u);
    for (const auto& line : lines) EXPECT_EQ(line.size(), static_cast<size_t>(columns)) << vt_utf::WideToUtf8(line);
    EXPECT_NE(lines[1].find(L"Copy   \u2502"), std::wstring::npos);
    ctrl->LayoutContent();
    wxRichTextBuffer& buffer = ctrl->GetBuffer();
    for (wxRichTextObjectList::compatibility_iterator node = buffer.GetChildren().GetFirst(); node; node = node->GetNext()) {
        auto* paragraph = wxDynamicCast(node->GetData(), wxRichTextParagraph);
        if (paragraph && paragraph->GetRange().GetLength() > 1)
            EXPECT_EQ(paragraph->GetLines().size(), 1u) << paragraph->GetRange().GetStart();
    }
}

TEST_F(CodeBoxTest, FlushDrawsTheBottomFrameResetDoesNot)
{
    MarkdownRenderer& r = display->GetRenderer();
    r.ProcessDelta("```\nopen", kLine);
    r.Flush(kLine);
    EXPECT_EQ(LastLineStart(ctrl->GetValue()), L'\u2570');
    EXPECT_EQ(r.GetCodeBlock(0), "open");
    display->Clear();
    r.ProcessDelta("```sh\nls\n", kLine);
    r.Reset();
    EXPECT_EQ(LastLineStart(ctrl->GetValue()), L'\u2502');
    EXPECT_EQ(r.GetCodeBlock(0), "ls");
}

TEST_F(CodeBoxTest, CopyLabelsAfterACancelledReplyAndOneCopiedAtATime)
{
    display->ApplyTheme(ThemeManager::GetDarkTheme());
    MarkdownRenderer& r = display->GetRenderer();
    display->DisplayAssistantMessage("M", "```\nfirst\n```", *wxGREEN);
    display->DisplayAssistantPrefix("M");
    display->DisplayAssistantDelta("```\nwithdrawn\n```\n");
    display->CancelPendingAssistantDisplay();
    display->DisplayAssistantMessage("M", "```js\nthird\n```", *wxGREEN);
    ASSERT_EQ(r.GetCopyLinks().size(), 2u);
    const auto& third = r.GetCopyLinks()[1];
    EXPECT_EQ(Range(third.start, third.end), "[  Copy  ]");
    const int index = r.HitTestCopyLink(third.start + 3);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(r.GetCodeBlock(index), "third");
    EXPECT_EQ(r.HitTestCopyLink(third.end), -1);

    const auto& first = r.GetCopyLinks()[0];
    EXPECT_TRUE(r.MarkCopyLinkCopied(0));
    EXPECT_EQ(Range(first.start, first.end), "[ Copied ]");
    EXPECT_TRUE(r.MarkCopyLinkCopied(2));
    EXPECT_EQ(Range(first.start, first.end), "[  Copy  ]");
    EXPECT_EQ(Range(third.start, third.end), "[ Copied ]");
    EXPECT_EQ(ColourAt(third.start), r.actionColour);
    EXPECT_FALSE(r.MarkCopyLinkCopied(1));  // its label was pruned

    // A label whose text others changed is never overwritten.
    ctrl->Remove(first.start, first.start + 3);
    ctrl->SetInsertionPoint(first.start);
    ctrl->WriteText("xyz");
    EXPECT_FALSE(r.MarkCopyLinkCopied(0));
    EXPECT_EQ(Range(first.start, first.end), "xyzCopy  ]");
}

}  // namespace
