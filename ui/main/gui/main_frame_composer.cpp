// Composer sizing: its natural height from the line count, the user's dragged height with its
// cap, the resize handle, and giving the composer the focus back.
#include <wx/sizer.h>

#include "app/app_state.h"
#include "ui/main/composer_sizing.h"
#include "ui/main/gui/main_frame.h"
#include "ui/main/gui/status_widgets.h"

namespace cs = composer_sizing;

namespace {

int NaturalHeightOf(ChatInputCtrl* input)
{
    return cs::NaturalHeight(input->GetCharHeight(), input->GetLastPosition(), input->GetNumberOfLines());
}

}  // namespace

void MyFrame::NotifyComposerChanged()
{
    if (!userInput)
        return;
    wxCommandEvent event(wxEVT_TEXT, userInput->GetId());
    event.SetEventObject(userInput);
    OnUserInputChanged(event);
}

void MyFrame::OnUserInputChanged(wxCommandEvent&)
{
    if (!userInput || !inputRowSizer)
        return;
    const bool multiLine = cs::IsMultiLine(userInput->GetLastPosition(), userInput->GetNumberOfLines());
    const int natural = NaturalHeightOf(userInput);
    int target = natural;
    if (!multiLine) {
        // A height restored at start-up waits for the first multi-line text instead of being
        // dropped by the still empty composer.
        if (inputHeightOverride > 0 && !restoredHeightPending) {
            inputHeightOverride = 0;
            appState->SetInputAreaHeight(0);
        }
    } else {
        restoredHeightPending = false;
        target = cs::MultiLineTarget(natural, inputHeightOverride, GetClientSize().GetHeight());
    }
    bool gripChanged = false;
    if (inputResizeGrip && inputResizeGrip->IsShown() != multiLine) {
        inputResizeGrip->Show(multiLine);
        gripChanged = true;
    }
    if (target != userInput->GetMinSize().GetHeight()) {
        userInput->SetMinSize(wxSize(-1, target));
        LayoutInputAreaOnly();
    } else if (gripChanged) {
        LayoutInputAreaOnly();
    }
    RefreshContextMeter();
}

void MyFrame::ApplyInputHeightOverride(int height)
{
    inputHeightOverride = cs::NormaliseOverride(height);
    NotifyComposerChanged();
}

void MyFrame::ApplyInputDragHeight(int requested)
{
    if (!userInput)
        return;
    const cs::DragStep step = cs::DragHeight(requested, dragStartNatural, GetClientSize().GetHeight());
    const bool sameHeight = userInput->GetMinSize().GetHeight() == step.target;
    if (step.override == inputHeightOverride && sameHeight)
        return;
    inputHeightOverride = step.override;
    if (sameHeight)
        return;
    userInput->SetMinSize(wxSize(-1, step.target));
    LayoutInputAreaOnly();
}

void MyFrame::LayoutInputAreaOnly()
{
    if (chipsPanel)
        chipsPanel->InvalidateBestSize();
    if (inputFrame)
        inputFrame->InvalidateBestSize();
    for (wxWindow* w : {static_cast<wxWindow*>(mainColumn), static_cast<wxWindow*>(inputPanel),
                        static_cast<wxWindow*>(inputFrame)}) {
        if (w && w->GetSizer())
            w->Layout();
    }
    if (chipsPanel && chipsPanel->IsShown())
        chipsPanel->Layout();
}

void MyFrame::BindInputResizeHandle()
{
    if (!inputResizeGrip || !userInput)
        return;
    inputResizeGrip->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& event) {
        inputDragging = true;
        dragStartScreenY = inputResizeGrip->ClientToScreen(event.GetPosition()).y;
        dragStartHeight = userInput->GetSize().GetHeight();
        dragStartNatural = NaturalHeightOf(userInput);
        if (!inputResizeGrip->HasCapture())
            inputResizeGrip->CaptureMouse();
    });
    inputResizeGrip->Bind(wxEVT_MOTION, [this](wxMouseEvent& event) {
        if (!inputDragging)
            return;
        const int y = inputResizeGrip->ClientToScreen(event.GetPosition()).y;
        ApplyInputDragHeight(cs::DragRequested(dragStartHeight, dragStartScreenY, y));
    });
    inputResizeGrip->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) {
        if (!inputDragging)
            return;
        inputDragging = false;
        if (inputResizeGrip->HasCapture())
            inputResizeGrip->ReleaseMouse();
        appState->SetInputAreaHeight(inputHeightOverride);
    });
    inputResizeGrip->Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) { inputDragging = false; });
    inputResizeGrip->Bind(wxEVT_LEFT_DCLICK, [this](wxMouseEvent&) {
        inputHeightOverride = 0;
        appState->SetInputAreaHeight(0);
        NotifyComposerChanged();
    });
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        if (inputHeightOverride > 0 && userInput && inputRowSizer)
            NotifyComposerChanged();
    });
}

void MyFrame::RestoreComposerFocusDeferred()
{
    auto focus = [this] {
        if (closing || !userInput || !userInput->IsEnabled())
            return;
        Raise();
        userInput->SetFocus();
        userInput->SetInsertionPointEnd();
        userInput->Refresh();
    };
    CallAfter([this, focus] {
        focus();
        CallAfter(focus);
    });
}
