#include <gtest/gtest.h>

#include <wx/frame.h>

#include <functional>
#include <string>

#include "app/base/gui/text_view_layout.h"
#include "tests/support/gui_test.h"
#include "ui/main/gui/status_widgets.h"

// A paste of a long text leaves the caret at its end: the composer lays out the lines there at
// once, so drawing its view never measures the whole text again (which froze the window for
// minutes after a 1 MB paste). Each way text goes in does so.
TEST(ComposerLayout, TextPutInIsLaidOutAroundTheCaretAtOnce)
{
    std::string lines;
    while (lines.size() < (256u << 10))
        lines += "A fairly ordinary line of pasted text, long enough to wrap once or twice in the box.\n";
    const wxString text = wxString::FromUTF8(lines);
    struct Row {
        const char* name;
        std::function<void(ChatInputCtrl*)> put;
    };
    const Row rows[] = {
        {"write at the caret", [&text](ChatInputCtrl* c) { c->WriteText(text); }},
        {"replace and move to the end",
         [&text](ChatInputCtrl* c) {
             c->ChangeValue(text);
             c->SetInsertionPointEnd();
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto* frame = new wxFrame(nullptr, wxID_ANY, "composer", wxDefaultPosition, wxSize(420, 260));
        auto* input = new ChatInputCtrl(frame, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE);
        frame->Show();
        vt_test::PumpEvents(100);
        row.put(input);
        const long caret = input->GetInsertionPoint();
        EXPECT_GT(caret, 200000);
        EXPECT_GT(VtLaidOutLineHeight(input, caret), 0);
        EXPECT_GT(VtLaidOutLineHeight(input, caret - 4 * 87), 0);
        frame->Destroy();
        vt_test::PumpEvents(20);
    }
}
