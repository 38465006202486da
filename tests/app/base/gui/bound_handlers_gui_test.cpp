// Handlers bound on windows another object owns: they run while their binder lives, never after it
// has gone, and what others bound on the same windows stays.
#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/panel.h>

#include <memory>

#include "app/base/gui/bound_handlers.h"

namespace {

void SendSize(wxWindow* window)
{
    wxSizeEvent event(wxSize(10, 10), window->GetId());
    event.SetEventObject(window);
    window->GetEventHandler()->ProcessEvent(event);
}

}  // namespace

TEST(BoundHandlers, AreUnboundWhenTheBinderGoesAndOnlyThose)
{
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "bound handlers");
    wxPanel* panel = new wxPanel(frame);
    int ours = 0;
    int others = 0;
    panel->Bind(wxEVT_SIZE, [&others](wxSizeEvent& event) {
        ++others;
        event.Skip();
    });
    auto bound = std::make_unique<VtBoundHandlers>();
    for (int i = 0; i < 2; ++i)
        bound->Bind(panel, wxEVT_SIZE, [&ours](wxSizeEvent& event) {
            ++ours;
            event.Skip();
        });
    // One bound on a window that goes before the binder: nothing is left to undo there.
    wxPanel* gone = new wxPanel(frame);
    bound->Bind(gone, wxEVT_SIZE, [&ours](wxSizeEvent&) { ++ours; });
    SendSize(panel);
    SendSize(gone);
    EXPECT_EQ(ours, 3);
    EXPECT_EQ(others, 1);
    delete gone;

    bound.reset();
    SendSize(panel);
    EXPECT_EQ(ours, 3);
    EXPECT_EQ(others, 2);
    frame->Destroy();
}
