#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/textctrl.h>

#include <string>

#include "app/base/gui/text_view_layout.h"
#include "tests/support/gui_test.h"

namespace {

// About 256 KB of lines that wrap in a 400 px box.
wxString LongText()
{
    std::string text;
    while (text.size() < (256u << 10))
        text += "A fairly ordinary line of pasted text, long enough to wrap once or twice in the box.\n";
    return wxString::FromUTF8(text);
}

struct Box {
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "layout", wxDefaultPosition, wxSize(420, 260));
    wxTextCtrl* text = new wxTextCtrl(frame, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE);
    Box()
    {
        frame->Show();
        vt_test::PumpEvents(100);
    }
    ~Box() { frame->Destroy(); }
};

}  // namespace

// Right after a long text goes in, the toolkit has laid out none of it; the lines within two view
// heights of the caret are laid out at once, wherever the caret is, and no further.
TEST(TextViewLayout, TheLinesAroundTheCaretAreLaidOutAtOnce)
{
    struct Row {
        const char* name;
        double caretAt;  // where in the text the caret is, 0 to 1
    };
    for (const Row& row : {Row{"end", 1.0}, Row{"middle", 0.5}, Row{"start", 0.0}}) {
        SCOPED_TRACE(row.name);
        Box box;
        box.text->ChangeValue(LongText());
        const long last = box.text->GetLastPosition();
        const long caret = static_cast<long>(row.caretAt * static_cast<double>(last));
        box.text->SetInsertionPoint(caret);
        // Within a view height above the caret (lines of 87 characters, two or three rows each),
        // and far above it, but not at the top, which the toolkit lays out first.
        const long above = std::max(0L, caret - 4 * 87);
        const long farAbove = caret - 1000 * 87;
        if (row.caretAt > 0) {
            EXPECT_EQ(VtLaidOutLineHeight(box.text, caret), 0) << "the toolkit had already laid the caret's line out";
        }
        ASSERT_TRUE(VtLayOutLinesAroundCaret(box.text));
        EXPECT_GT(VtLaidOutLineHeight(box.text, caret), 0);
        EXPECT_GT(VtLaidOutLineHeight(box.text, above), 0);
        if (farAbove > 100 * 87) {
            EXPECT_EQ(VtLaidOutLineHeight(box.text, farAbove), 0) << "laid out far more than the view needs";
        }
    }
}

TEST(TextViewLayout, ASingleLineControlHasNoLayoutToAsk)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "single");
    auto* entry = new wxTextCtrl(frame, wxID_ANY, "one line");
    frame->Show();
    vt_test::PumpEvents(50);
    EXPECT_FALSE(VtLayOutLinesAroundCaret(entry));
    EXPECT_EQ(VtLaidOutLineHeight(entry, 0), -1);
    frame->Destroy();
}
