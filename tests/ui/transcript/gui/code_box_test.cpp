// Code boxes: geometry, stored code, frames at Flush and Reset, copy labels after pruning.
#include "app/base/themes.h"
#include "tests/ui/transcript/gui/transcript_fixture.h"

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
    EXPECT_EQ(Lines(ctrl->GetValue()).back().front(), L'\u2570');
    EXPECT_EQ(r.GetCodeBlock(0), "open");
    display->Clear();
    r.ProcessDelta("```sh\nls\n", kLine);
    r.Reset();
    EXPECT_EQ(Lines(ctrl->GetValue()).back().front(), L'\u2502');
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
