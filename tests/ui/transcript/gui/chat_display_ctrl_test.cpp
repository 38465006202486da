// The transcript control: bubble marks, view keeping under the update guard, resize, drag
// auto-scroll and the wheel.
#include "tests/ui/transcript/gui/transcript_fixture.h"

#include <wx/dcclient.h>

#include "ui/transcript/gui/layout_surface.h"

namespace {

using ChatDisplayCtrlTest = TranscriptTest;

TEST_F(ChatDisplayCtrlTest, OneParagraphBubbleIsFirstAndLastWithSpaceAround)
{
    ctrl->WriteText("before\nhello bubble\nafter");
    const long start = Find("hello");
    ctrl->MarkUserMessage(start, start + 12, 100);
    ctrl->LayoutContent();
    wxRichTextParagraph* para = ctrl->GetBuffer().GetParagraphAtPosition(start);
    ASSERT_NE(para, nullptr);
    const wxRichTextProperties& props = para->GetProperties();
    EXPECT_TRUE(props.GetPropertyBool("vt_user_first"));
    EXPECT_TRUE(props.GetPropertyBool("vt_user_last"));
    EXPECT_EQ(props.GetPropertyLong("vt_user_group"), 1);
    EXPECT_EQ(props.GetPropertyLong("vt_user_width"), 180);
    wxClientDC dc(ctrl);
    EXPECT_NEAR(para->ConvertTenthsMMToPixels(dc, para->GetAttributes().GetParagraphSpacingBefore()), 14, 1);
    EXPECT_NEAR(para->ConvertTenthsMMToPixels(dc, para->GetAttributes().GetParagraphSpacingAfter()), 14, 1);
    EXPECT_FALSE(ctrl->GetBuffer().GetParagraphAtPosition(0)->GetProperties().HasProperty("vt_user_group"));
    ASSERT_EQ(ctrl->GetUserBubbles().size(), 1u);
    EXPECT_EQ(ctrl->GetUserBubbles()[0].width, 180);
}

TEST_F(ChatDisplayCtrlTest, NestedGuardsFreezeAndLayOutOnce)
{
    FillLines(5);
    const int before = ctrl->GetLayoutCount();
    {
        TranscriptUpdateGuard outer(ctrl, true, true);
        EXPECT_TRUE(ctrl->IsFrozen());
        {
            TranscriptUpdateGuard inner(ctrl, false, true);
            EXPECT_EQ(ctrl->guardDepth, 2);
            ctrl->AppendText("one\n");
        }
        EXPECT_TRUE(ctrl->IsFrozen());
        ctrl->AppendText("two\n");
        EXPECT_EQ(ctrl->GetLayoutCount(), before);
    }
    EXPECT_FALSE(ctrl->IsFrozen());
    EXPECT_EQ(ctrl->guardDepth, 0);
    EXPECT_EQ(ctrl->GetLayoutCount(), before + 1);
    TranscriptUpdateGuard inert(ctrl, true, false);
    EXPECT_EQ(ctrl->guardDepth, 0);
}

TEST_F(ChatDisplayCtrlTest, GuardKeepsTheViewOrPinsToTheBottom)
{
    FillLines(120);
    ASSERT_TRUE(AtBottom());
    // The user scrolls up: a guarded update must leave the first visible line in place, even
    // when the scroll unit changed meanwhile.
    ctrl->onUserScroll();
    ctrl->Scroll(0, 40);
    int ppuX = 0;
    int ppuY = 0;
    ctrl->GetScrollPixelsPerUnit(&ppuX, &ppuY);
    ctrl->SetScrollbars(0, ppuY * 2, 0, ctrl->GetVirtualSize().y / (ppuY * 2), 0, 20);
    vt_test::PumpEvents(20);
    const long topBefore = ctrl->GetFirstVisiblePosition();
    const int pixelBefore = FirstVisibleY();
    EXPECT_FALSE(display->IsFollowingBottom());
    display->DisplayAssistantPrefix("Model");
    display->DisplayAssistantDelta("streamed text\n");
    vt_test::PumpEvents(20);
    EXPECT_EQ(ctrl->GetFirstVisiblePosition(), topBefore);
    EXPECT_EQ(FirstVisibleY(), pixelBefore);

    display->EnsureVisibleAtEnd();
    display->DisplayAssistantDelta("more\nand more\n");
    EXPECT_TRUE(AtBottom());
}

TEST_F(ChatDisplayCtrlTest, ScrollIntoViewRefusedWhileGuardedOrFollowing)
{
    FillLines(80);
    EXPECT_TRUE(display->IsFollowingBottom());
    EXPECT_FALSE(ctrl->ScrollIntoView(0, WXK_HOME));
    ctrl->onUserScroll();
    {
        TranscriptUpdateGuard guard(ctrl, false, true);
        EXPECT_FALSE(ctrl->ScrollIntoView(0, WXK_HOME));
    }
    ctrl->ScrollIntoView(0, WXK_HOME);
    EXPECT_EQ(ctrl->GetFirstVisiblePosition(), 0);
}

TEST_F(ChatDisplayCtrlTest, HeightOnlyResizeDoesNoRelayout)
{
    // With the native scrollbar, whose width the client area loses when it appears.
    ctrl->ShowScrollbars(wxSHOW_SB_NEVER, wxSHOW_SB_ALWAYS);
    FillLines(30);
    frame->SetSize(900, 600);
    vt_test::PumpUntil([&] { return frame->GetSize() == wxSize(900, 600) && !ctrl->GetBuffer().IsDirty() && AtBottom(); },
                       10000);
    ASSERT_TRUE(AtBottom());
    const int layouts = ctrl->GetLayoutCount();
    const int tallHeight = ctrl->GetClientSize().y;
    frame->SetSize(900, 500);
    ASSERT_TRUE(vt_test::PumpUntil([&] { return ctrl->GetClientSize().y < tallHeight; }));
    vt_test::PumpEvents(50);
    EXPECT_EQ(ctrl->GetLayoutCount(), layouts);
    EXPECT_TRUE(AtBottom());
    frame->SetSize(700, 500);
    EXPECT_TRUE(vt_test::PumpUntil([&] { return ctrl->GetLayoutCount() > layouts; }));
}

TEST_F(ChatDisplayCtrlTest, DragPastTheEdgeScrollsByDistance)
{
    FillLines(100);
    const int h = ctrl->GetClientSize().y;
    const std::pair<int, int> cases[] = {{14, 1}, {30, 3}, {500, 12}};
    for (const auto& [distance, lines] : cases) {
        wxMouseEvent drag(wxEVT_MOTION);
        drag.m_leftDown = true;
        drag.m_x = 50;
        drag.m_y = h + distance;
        drag.SetEventObject(ctrl);
        ctrl->GetEventHandler()->ProcessEvent(drag);
        EXPECT_EQ(ctrl->GetAutoScrollDirection(), 1) << distance;
        EXPECT_EQ(ctrl->GetAutoScrollSpeed(), lines) << distance;
    }
    EXPECT_FALSE(display->IsFollowingBottom());
    wxMouseEvent up(wxEVT_LEFT_UP);
    up.SetEventObject(ctrl);
    ctrl->GetEventHandler()->ProcessEvent(up);
    EXPECT_EQ(ctrl->GetAutoScrollDirection(), 0);
}

// The wheel scrolls as native text views do: a notch moves three text lines, a smooth-scroll
// delta (a fraction of a notch) its share of that, and with Shift or Ctrl the wheel is passed on
// uncounted.
TEST_F(ChatDisplayCtrlTest, WheelScrollsThreeLinesANotchAndHonoursSmoothDeltas)
{
    for (int i = 0; i < 200; ++i)
        display->DisplaySystemMessage("Line " + std::to_string(i));
    ctrl->LayoutContent();
    ctrl->Scroll(0, 0);
    int userScrolls = 0;
    ctrl->onUserScroll = [&] { ++userScrolls; };
    const auto top = [&] {
        int x = 0, y = 0, unitX = 0, unitY = 0;
        ctrl->GetViewStart(&x, &y);
        ctrl->GetScrollPixelsPerUnit(&unitX, &unitY);
        return y * unitY;
    };
    auto wheel = [&](bool shift, bool control, int rotation) {
        wxMouseEvent e(wxEVT_MOUSEWHEEL);
        e.m_wheelRotation = rotation;
        e.m_wheelDelta = 120;
        e.m_linesPerAction = 3;
        e.m_shiftDown = shift;
        e.m_controlDown = control;
        e.SetEventObject(ctrl);
        ctrl->GetEventHandler()->ProcessEvent(e);
    };
    const int line = ctrl->GetCharHeight();
    int unitX = 0, unitY = 0;
    ctrl->GetScrollPixelsPerUnit(&unitX, &unitY);
    wheel(true, false, -120);
    wheel(false, true, -120);
    EXPECT_EQ(userScrolls, 0);
    EXPECT_EQ(top(), 0);
    struct Case {
        int rotation;
        double lines;  // the travel, in text lines, since the start
    };
    const Case cases[] = {{-120, 3}, {-120, 6}, {-30, 6.75}, {-30, 7.5}, {120, 4.5}};
    for (const Case& c : cases) {
        wheel(false, false, c.rotation);
        EXPECT_NEAR(top(), c.lines * line, std::max(unitY, 1)) << c.rotation;
    }
    EXPECT_EQ(userScrolls, 5);
}

// The layout's measuring context answers what the context it wraps answers, for every font and
// text, however measurements of the same text in other fonts are interleaved.
TEST(MeasuringDCTest, RemembersExactlyWhatTheWrappedContextMeasures)
{
    wxBitmap bitmap(1, 1);
    wxMemoryDC plain(bitmap);
    wxMemoryDC wrapped(bitmap);
    MeasuringDC dc(wrapped);
    plain.SetUserScale(1.25, 1.25);
    dc.SetUserScale(1.25, 1.25);
    const wxFont base(13, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL);
    const wxFont fonts[] = {base, base.Bold(), base.Italic(), base.Scaled(1.5f),
                            wxFont(12, wxFONTFAMILY_TELETYPE, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL),
                            // Another object describing the first font.
                            wxFont(13, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL)};
    const wxString texts[] = {"g", "x", "Hello, world", "WWWWiiii", L"caf\u00e9 \u20ac", "", "  spaced  ",
                              "fi fl ffi", L"\u4f60\u597d"};
    size_t rememberedBefore = 0;
    for (int round = 0; round < 2; ++round) {
        rememberedBefore = dc.Remembered();
        for (const wxFont& font : fonts) {
            plain.SetFont(font);
            dc.SetFont(font);
            EXPECT_EQ(dc.GetCharHeight(), plain.GetCharHeight());
            EXPECT_EQ(dc.GetCharWidth(), plain.GetCharWidth());
            for (const wxString& text : texts) {
                wxCoord w1 = 0, h1 = 0, d1 = 0, l1 = 0, w2 = 0, h2 = 0, d2 = 0, l2 = 0;
                plain.GetTextExtent(text, &w1, &h1, &d1, &l1);
                dc.GetTextExtent(text, &w2, &h2, &d2, &l2);
                EXPECT_EQ(std::vector<wxCoord>({w2, h2, d2, l2}), std::vector<wxCoord>({w1, h1, d1, l1}))
                    << text << " in " << font.GetNativeFontInfoDesc();
                wxArrayInt p1;
                wxArrayInt p2;
                plain.GetPartialTextExtents(text, p1);
                dc.GetPartialTextExtents(text, p2);
                EXPECT_EQ(std::vector<int>(p2.begin(), p2.end()), std::vector<int>(p1.begin(), p1.end())) << text;
                // A font given for one measurement leaves the set one in place.
                plain.GetTextExtent(text, &w1, &h1, nullptr, nullptr, &fonts[4]);
                dc.GetTextExtent(text, &w2, &h2, nullptr, nullptr, &fonts[4]);
                EXPECT_EQ(wxSize(w2, h2), wxSize(w1, h1)) << text;
            }
            EXPECT_EQ(dc.GetFont(), font);
        }
    }
    // The second round is answered from memory, but for the measurements in a font given apart.
    EXPECT_EQ(dc.Remembered() - rememberedBefore, std::size(fonts) * std::size(texts) * 2);
}

// Runs summed from the widths of character pairs come out as the wrapped context measures them
// whole: kerned pairs, ligatures (alone, in a row, at either end), marks, other scripts and
// direction, tabs and spaces, in every font; a later context answers what an earlier one measured
// from what it kept, and sums new runs from the pairs the earlier one learnt.
TEST(MeasuringDCTest, SumsRunsFromCharacterPairsExactly)
{
    wxBitmap bitmap(1, 1);
    wxMemoryDC plain(bitmap);
    wxMemoryDC wrapped(bitmap);
    LayoutMeasures kept;
    const wxFont base(11, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL);
    const wxFont fonts[] = {base, base.Bold(), base.Italic(), base.Scaled(1.6f), base.Underlined(),
                            wxFont(12, wxFONTFAMILY_TELETYPE, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL)};
    const wxString texts[] = {
        L"AVATAR To Wa Ty LT Yo P. F, r. V. \"A\" 'T' 11 (7)",
        L"office fi fl ffi ffl fjord affluent efficient staff. fi",
        L"fi", L"f", L"ff", L"The first official offer, fulfilled.",
        L"caf\u00e9 na\u00efve \u00c5ngstr\u00f6m \u20ac 12,50 \u2014 \u201cquoted\u201d \u2026 \u00bd",
        L"\u0391\u03b8\u03ae\u03bd\u03b1 \u041c\u043e\u0441\u043a\u0432\u0430 \u0419\u0451",
        L"e\u0301te\u0301 a\u0308 combining",
        L"mixed \u05e9\u05dc\u05d5\u05dd and \u0645\u0631\u062d\u0628\u0627 text",
        L"\u4f60\u597d, world \U0001F600 ok",
        L"tab\there  two  spaces ", L"soft\u00adhyphen zero\u200bwidth",
        L"ab \u20ac caf\u00e9 *x12345 ab \u20ac caf\u00e9 *x12346 "};
    for (int round = 0; round < 3; ++round) {
        MeasuringDC dc(wrapped, &kept);
        for (const wxFont& font : fonts) {
            plain.SetFont(font);
            dc.SetFont(font);
            for (const wxString& text : texts) {
                // The last round measures texts no context measured before.
                const wxString measured = round < 2 ? text : text + L" " + text;
                wxArrayInt p1;
                wxArrayInt p2;
                plain.GetPartialTextExtents(measured, p1);
                dc.GetPartialTextExtents(measured, p2);
                EXPECT_EQ(std::vector<int>(p2.begin(), p2.end()), std::vector<int>(p1.begin(), p1.end()))
                    << measured << " in " << font.GetNativeFontInfoDesc();
            }
        }
        if (round == 1) {
            EXPECT_EQ(dc.Remembered(), std::size(fonts) * std::size(texts));
        } else {
            // The five runs of simple scripts with no ligature were summed in each font, in the
            // last context from what the first learnt.
            EXPECT_GE(dc.Summed(), std::size(fonts) * 5);
        }
    }
    EXPECT_GT(kept.PairCount(), 0u);
}

// A transcript laid out through the layout surface breaks its lines where a layout measured
// through the window's own context breaks them, and places every paragraph alike.
TEST_F(ChatDisplayCtrlTest, LayoutSurfaceBreaksLinesAsTheWindowContextDoes)
{
    display->BeginReplayBatch();
    for (int i = 0; i < 40; ++i) {
        display->DisplayUserMessage("Question " + std::to_string(i) + ": what changed in the " +
                                        std::string(static_cast<size_t>(i % 7) * 9, 'w') + " report?",
                                    "");
        display->DisplayAssistantMessage(
            "M",
            "## Answer " + std::to_string(i) + "\nOrders rose by **" + std::to_string(i * 3) +
                " %** while *returns* fell; the `north` region led, and caf\u00e9 sales \u20ac rose "
                "with a line long enough to wrap at least once or twice in a window this wide, " +
                std::string(static_cast<size_t>(i % 5) * 11, 'i') + " fi ffl.\n- one\n- two\n```sh\nls -l /tmp\n```\n",
            *wxGREEN);
    }
    display->EndReplayBatch();
    ASSERT_TRUE(vt_test::PumpUntil([&] { return !ctrl->IsStagedLayoutPending() && !display->IsReplayPending(); }));
    auto lines = [&] {
        std::ostringstream out;
        for (wxRichTextObject* child : ctrl->GetBuffer().GetChildren()) {
            auto* para = wxDynamicCast(child, wxRichTextParagraph);
            out << para->GetPosition().y << ' ' << para->GetCachedSize().x << 'x' << para->GetCachedSize().y << ':';
            for (wxRichTextLine* line : para->GetLines()) {
                out << ' ' << line->GetAbsoluteRange().GetStart() << '-' << line->GetAbsoluteRange().GetEnd() << '@'
                    << line->GetPosition().y << '/' << line->GetSize().x << 'x' << line->GetSize().y;
            }
            out << '\n';
        }
        return out.str();
    };
    ctrl->GetBuffer().Invalidate(wxRICHTEXT_ALL);
    ctrl->LayoutContent();
    const std::string measured = lines();
    ASSERT_GT(std::count(measured.begin(), measured.end(), '@'),
              static_cast<std::ptrdiff_t>(ctrl->GetBuffer().GetChildCount() + 40));  // some lines wrap

    wxClientDC window(ctrl);
    window.SetFont(ctrl->GetFont());
    const wxRect area = LayoutSurface::Area(*ctrl);
    wxRichTextDrawingContext context(&ctrl->GetBuffer());
    ctrl->GetBuffer().Invalidate(wxRICHTEXT_ALL);
    ctrl->DoLayoutBuffer(ctrl->GetBuffer(), window, context, area, area,
                         wxRICHTEXT_FIXED_WIDTH | wxRICHTEXT_VARIABLE_HEIGHT);
    EXPECT_EQ(lines(), measured);
}

}  // namespace
