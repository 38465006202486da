// The main window restores the saved geometry when it is built and saves it when it closes.
#include <gtest/gtest.h>
#include <wx/app.h>

#include "app/app_state.h"
#include "app/base/settings_file.h"
#include "app/base/user_folders.h"
#include "tests/support/gui_test.h"
#include "ui/main/gui/main_frame.h"

TEST(MainFrame, RestoresAndSavesItsGeometry)
{
    VtUseXdgFileLayout();
    wxTheApp->SetAppName("Vantorell");
    AppState state;
    {
        // The block ends the test's own use of the settings before the first window is built, so
        // the four values are already written when the constructor looks for them.
        auto config = VtOpenSettingsFile();
        config->Write("WindowX", 30L);
        config->Write("WindowY", 40L);
        config->Write("WindowW", 600L);
        config->Write("WindowH", 450L);
    }
    auto* frame = new MyFrame(&state);
    EXPECT_EQ(frame->GetTitle(), "Vantorell");
    // Checked before Show, so the geometry must come from the constructor.
    EXPECT_EQ(frame->GetRect(), wxRect(30, 40, 600, 450));
    frame->Show();
    vt_test::PumpEvents(50);
    frame->SetSize(50, 60, 700, 500);
    vt_test::PumpEvents(50);
    // Close returns false if a handler vetoes it; afterwards the frame deletes itself, so `frame`
    // must not be used again.
    EXPECT_TRUE(frame->Close());
    vt_test::PumpEvents(50);

    auto* again = new MyFrame(&state);
    // 50, 60, 700, 500 can only come from the first window's close, since the test wrote 30, 40,
    // 600, 450.
    EXPECT_EQ(again->GetRect(), wxRect(50, 60, 700, 500));
    again->Destroy();
}
