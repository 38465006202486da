/*
 * Opens a plain wxFrame and checks that it is shown after event pumping.
 */
#include <gtest/gtest.h>
#include <wx/frame.h>
#include "tests/support/gui_test.h"

TEST(GuiEnvironment, FrameOpens)
{
    auto* f = new wxFrame(nullptr, wxID_ANY, "t");
    f->Show();
    vt_test::PumpEvents(50);
    EXPECT_TRUE(f->IsShown());
    f->Destroy();
}
