/*
 * Checks which answer Return and Escape give in the real question dialog, with and without
 * wxNO_DEFAULT.
 */
#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "app/base/gui/os_services.h"
#include "tests/support/gui_test.h"

namespace {

// Runs the real question dialog and answers it with one key press, typed once it is up.
int AnswerWithKey(long style, int key)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "owner");
    frame->Show();
    vt_test::PumpEvents(50);
    wxTimer typist;
    int presses = 0;
    // The confirm call blocks until it is answered, so the key has to come from a timer that fires
    // meanwhile. It is typed again every 150 ms in case the dialog was not ready, and stops after
    // 41 presses.
    typist.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        wxUIActionSimulator sim;
        sim.Char(key);
        if (++presses > 40)
            typist.Stop();
    });
    typist.Start(150);
    const int answer = VtMacConfirm("Everything in it is removed.", "Delete this chat?", "Delete", style,
                                    frame, "Keep");
    typist.Stop();
    frame->Destroy();
    return answer;
}

}  // namespace

TEST(ConfirmDialog, ReturnAndEscapeWithoutHook)
{
    EXPECT_EQ(AnswerWithKey(wxICON_WARNING | wxNO_DEFAULT, WXK_RETURN), wxNO);
    EXPECT_EQ(AnswerWithKey(0, WXK_RETURN), wxYES);
    EXPECT_EQ(AnswerWithKey(0, WXK_ESCAPE), wxNO);
}
