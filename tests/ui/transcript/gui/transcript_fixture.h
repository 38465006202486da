// A real transcript under test: a 900 x 700 frame holding a ChatDisplayCtrl and its ChatDisplay,
// and helpers that read the text and its styles back from the control.
#pragma once

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/richtext/richtextbuffer.h>
#include <wx/sizer.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/base/text_convert.h"
#include "tests/support/gui_test.h"
#include "ui/transcript/gui/chat_display.h"
#include "ui/transcript/gui/chat_display_ctrl.h"
#include "ui/transcript/gui/markdown_renderer.h"

// A finished shell block listing two lines, as the comparison tests write many of them.
inline ToolBlock ListingShellBlock(const std::string& command)
{
    ToolBlock block;
    block.icon = "\xF0\x9F\x92\xBB";
    block.title = "Shell";
    block.command_echo = command;
    block.output = "a\nb";
    block.chips = {"exit 0"};
    return block;
}

// A whole transcript as written and laid out: text, styles, paragraph places and sizes, and every
// recorded position, for comparing two ways of writing the same thing.
struct TranscriptSnapshot {
    std::string text;
    std::vector<wxRichTextAttr> paragraphStyles;
    std::vector<wxRichTextAttr> objectStyles;
    std::string structure;
    std::string records;
};

inline std::string ParagraphProperties(const wxRichTextProperties& props)
{
    std::string out;
    // Bubble group numbers count on across a clear; which paragraphs share one is what counts.
    for (const wxString& name : props.GetPropertyNames()) {
        out += name.ToStdString();
        if (name != "vt_user_group") out += "=" + props.GetProperty(name).MakeString().ToStdString();
        out += ",";
    }
    return out;
}

inline void ExpectSameTranscript(const TranscriptSnapshot& a, const TranscriptSnapshot& b)
{
    EXPECT_EQ(a.text, b.text);
    EXPECT_EQ(a.structure, b.structure);
    EXPECT_EQ(a.records, b.records);
    ASSERT_EQ(a.paragraphStyles.size(), b.paragraphStyles.size());
    for (size_t i = 0; i < a.paragraphStyles.size(); ++i) {
        EXPECT_TRUE(a.paragraphStyles[i] == b.paragraphStyles[i]) << "paragraph " << i;
    }
    ASSERT_EQ(a.objectStyles.size(), b.objectStyles.size());
    for (size_t i = 0; i < a.objectStyles.size(); ++i) {
        EXPECT_TRUE(a.objectStyles[i] == b.objectStyles[i]) << "object " << i;
    }
}

// A client point of `ctrl` whose text position (by the control's own hit test) is `position`,
// scrolled into view first.
inline wxPoint TranscriptPointOf(ChatDisplayCtrl& ctrl, int64_t position)
{
    vt_test::PumpEvents(10);
    ctrl.ShowPosition(long(position));
    vt_test::PumpEvents(10);
    for (long caret : {long(position) - 1, long(position)}) {
        wxRect rect;
        if (!ctrl.GetCaretPositionForIndex(caret, rect))
            continue;
        for (int dx : {2, 4, 6, -2}) {
            const wxPoint p = ctrl.GetPhysicalPoint(wxPoint(rect.x + dx, rect.y + rect.height / 2));
            long hit = -1;
            if (ctrl.HitTest(p, &hit) == wxTE_HT_ON_TEXT && hit == position)
                return p;
        }
    }
    ADD_FAILURE() << "no point for position " << position;
    return wxPoint(-1, -1);
}

class TranscriptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame = new wxFrame(nullptr, wxID_ANY, "transcript", wxDefaultPosition, wxSize(900, 700));
        ctrl = new ChatDisplayCtrl(frame, wxID_ANY);
        // As in the window, where the scroll rail stands in for the native scrollbar.
        ctrl->ShowScrollbars(wxSHOW_SB_NEVER, wxSHOW_SB_NEVER);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(ctrl, 1, wxEXPAND);
        frame->SetSizer(sizer);
        ctrl->SetFont(wxFont(13, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL));
        frame->Show();
        frame->Layout();
        display = std::make_unique<ChatDisplay>(ctrl);
        vt_test::PumpEvents(30);
    }

    void TearDown() override
    {
        display.reset();
        frame->Destroy();
        vt_test::PumpEvents(10);
    }

    std::string Text() const { return vt_utf::WideToUtf8(ctrl->GetValue().ToStdWstring()); }
    std::string Range(long from, long to) const
    {
        return vt_utf::WideToUtf8(ctrl->GetRange(from, to).ToStdWstring());
    }
    wxRichTextAttr StyleAt(long position) const
    {
        wxRichTextAttr attr;
        ctrl->GetStyle(position, attr);
        return attr;
    }
    wxColour ColourAt(long position) const { return StyleAt(position).GetTextColour(); }
    // The lines the paragraph at `at` is laid out in, as their text copies.
    std::vector<std::string> ParagraphLines(long at) const
    {
        ctrl->LayoutContent();
        std::vector<std::string> lines;
        if (wxRichTextParagraph* para = ctrl->GetBuffer().GetParagraphAtPosition(at))
            for (const wxRichTextLine* line : para->GetLines()) {
                const wxRichTextRange range = line->GetAbsoluteRange();
                lines.push_back(ctrl->GetRange(range.GetStart(), range.GetEnd() + 1).utf8_string());
            }
        return lines;
    }
    // Position of the first occurrence of a UTF-8 text, in characters; -1 when absent.
    long Find(const std::string& needle) const
    {
        const std::wstring hay = ctrl->GetValue().ToStdWstring();
        const size_t at = hay.find(vt_utf::Utf8ToWide(needle));
        return at == std::wstring::npos ? -1 : static_cast<long>(at);
    }
    int FirstVisibleY() const
    {
        int x = 0;
        int y = 0;
        ctrl->GetViewStart(&x, &y);
        int ppuX = 0;
        int ppuY = 0;
        ctrl->GetScrollPixelsPerUnit(&ppuX, &ppuY);
        return y * ppuY;
    }
    bool AtBottom() const
    {
        int ppuX = 0;
        int ppuY = 0;
        ctrl->GetScrollPixelsPerUnit(&ppuX, &ppuY);
        if (ppuY <= 0) return true;
        int x = 0;
        int y = 0;
        ctrl->GetViewStart(&x, &y);
        return y == (std::max(0, ctrl->GetVirtualSize().y - ctrl->GetClientSize().y) + ppuY - 1) / ppuY;
    }
    void FillLines(int count)
    {
        for (int i = 0; i < count; ++i) display->DisplaySystemMessage("filler line " + std::to_string(i));
        vt_test::PumpEvents(20);
    }

    // The text with one style tag per run of equal character style, for whole-document comparisons.
    std::string StyledDump() const
    {
        std::ostringstream out;
        std::string lastTag;
        for (wxRichTextObject* child : ctrl->GetBuffer().GetChildren()) {
            auto* para = wxDynamicCast(child, wxRichTextParagraph);
            if (!para) continue;
            for (wxRichTextObject* leaf : para->GetChildren()) {
                auto* text = wxDynamicCast(leaf, wxRichTextPlainText);
                if (!text || text->GetText().empty()) continue;
                // Runs of spaces alone carry no visible style: the toolkit may merge their
                // attributes with a neighbour's when text beside them is deleted.
                if (text->GetText().find_first_not_of(' ') == wxString::npos) {
                    out << vt_utf::WideToUtf8(text->GetText().ToStdWstring());
                    continue;
                }
                const wxRichTextAttr& a = text->GetAttributes();
                std::ostringstream tag;
                tag << '{' << a.GetTextColour().GetAsString(wxC2S_HTML_SYNTAX) << ' '
                    << (a.HasFontWeight() ? a.GetFontWeight() : 0) << ' '
                    << (a.HasFontItalic() && a.GetFontStyle() == wxFONTSTYLE_ITALIC ? "i" : "-") << ' '
                    << (a.HasFontFaceName() ? a.GetFontFaceName() : wxString("?")) << ' '
                    << (a.HasFontPointSize() ? a.GetFontSize() : 0) << '}';
                if (tag.str() != lastTag) out << tag.str();
                lastTag = tag.str();
                out << vt_utf::WideToUtf8(text->GetText().ToStdWstring());
            }
            out << "\u00b6";
        }
        return out.str();
    }

    TranscriptSnapshot Capture() const
    {
        TranscriptSnapshot s;
        s.text = Text();
        std::ostringstream structure;
        for (wxRichTextObject* child : ctrl->GetBuffer().GetChildren()) {
            auto* para = wxDynamicCast(child, wxRichTextParagraph);
            if (!para) {
                ADD_FAILURE() << "not a paragraph";
                continue;
            }
            s.paragraphStyles.push_back(para->GetAttributes());
            structure << "P" << para->GetRange().GetStart() << '-' << para->GetRange().GetEnd() << ' '
                      << para->GetPosition().x << ',' << para->GetPosition().y << ' '
                      << para->GetCachedSize().x << 'x' << para->GetCachedSize().y << ' ' << para->GetLines().size() << ' '
                      << ParagraphProperties(para->GetProperties()) << '[';
            for (wxRichTextObject* leaf : para->GetChildren()) {
                s.objectStyles.push_back(leaf->GetAttributes());
                structure << wxString(leaf->GetClassInfo()->GetClassName()).ToStdString() << ' '
                          << leaf->GetRange().GetStart() << '-' << leaf->GetRange().GetEnd() << ';';
            }
            structure << "]\n";
        }
        s.structure = structure.str();
        std::ostringstream records;
        for (const auto& r : display->GetToolBlockRegions()) {
            records << r.affordance_start << ' ' << r.chevron_start << ' ' << r.body_start << ' '
                    << r.body_end << ';';
        }
        for (const auto& l : display->GetRenderer().GetCopyLinks()) records << l.start << '-' << l.end << ';';
        for (const auto& b : ctrl->GetUserBubbles()) {
            records << b.x << ',' << b.y << ',' << b.width << ',' << b.height << ';';
        }
        const wxSize size = ctrl->GetBuffer().GetCachedSize();
        records << " size " << size.x << 'x' << size.y << " last " << ctrl->GetLastPosition()
                << " caret " << ctrl->GetInsertionPoint();
        s.records = records.str();
        return s;
    }

    wxFrame* frame = nullptr;
    ChatDisplayCtrl* ctrl = nullptr;
    std::unique_ptr<ChatDisplay> display;
};
