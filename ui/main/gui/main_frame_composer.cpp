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

// Runs the text handler directly with a made-up event, to size the composer again when the text is
// the same but the dragged height or the window has changed. The new height is in place when this
// returns.
void MyFrame::NotifyComposerChanged()
{
    if (!inputWidgets.input)
        return;
    wxCommandEvent event(wxEVT_TEXT, inputWidgets.input->GetId());
    event.SetEventObject(inputWidgets.input);
    OnUserInputChanged(event);
}

// Picks the height for the current text, shows the grip only for multi-line text, and lays out
// again only if one of the two changed, so ordinary typing within a line costs no layout.
void MyFrame::OnUserInputChanged(wxCommandEvent&)
{
    if (!inputWidgets.input || !inputWidgets.rowSizer)
        return;
    const bool multiLine = cs::IsMultiLine(inputWidgets.input->GetLastPosition(), inputWidgets.input->GetNumberOfLines());
    const int natural = NaturalHeightOf(inputWidgets.input);
    int target = natural;
    if (!multiLine) {
        // A height restored at start-up waits for the first multi-line text instead of being
        // dropped by the still empty composer.
        if (composerSizing.inputHeightOverride > 0 && !composerSizing.restoredHeightPending) {
            // Zero stands for no dragged height. It is stored as well, so the dropped height does
            // not come back at the next start.
            composerSizing.inputHeightOverride = 0;
            appState->SetInputAreaHeight(0);
        }
    } else {
        // From here on the restored height counts as used. A stored 200 survives the empty
        // composer at start-up, is applied to the first two-line text, and is dropped once the
        // text shrinks to one line again.
        composerSizing.restoredHeightPending = false;
        target = cs::MultiLineTarget(natural, composerSizing.inputHeightOverride, GetClientSize().GetHeight());
    }
    bool gripChanged = false;
    if (inputWidgets.resizeGrip && inputWidgets.resizeGrip->IsShown() != multiLine) {
        inputWidgets.resizeGrip->Show(multiLine);
        gripChanged = true;
    }
    if (target != inputWidgets.input->GetMinSize().GetHeight()) {
        inputWidgets.input->SetMinSize(wxSize(-1, target));
        LayoutInputAreaOnly();
    } else if (gripChanged) {
        LayoutInputAreaOnly();
    }
    RefreshContextMeter();
}

// Does not store the height. With single-line text the handler drops it at once unless
// restoredHeightPending is already set, so a caller restoring a height has to set that first.
void MyFrame::ApplyInputHeightOverride(int height)
{
    composerSizing.inputHeightOverride = cs::NormaliseOverride(height);
    NotifyComposerChanged();
}

void MyFrame::ApplyInputDragHeight(int requested)
{
    if (!inputWidgets.input)
        return;
    // Measured against the natural height from the start of the drag, so the text is not measured
    // at each mouse move.
    const cs::DragStep step = cs::DragHeight(requested, composerSizing.dragStartNatural, GetClientSize().GetHeight());
    const bool sameHeight = inputWidgets.input->GetMinSize().GetHeight() == step.target;
    if (step.override == composerSizing.inputHeightOverride && sameHeight)
        return;
    // The override can change while the visible height does not; it is then kept without a layout.
    composerSizing.inputHeightOverride = step.override;
    if (sameHeight)
        return;
    inputWidgets.input->SetMinSize(wxSize(-1, step.target));
    LayoutInputAreaOnly();
}

void MyFrame::LayoutInputAreaOnly()
{
    // Best sizes are cached, so without these calls the layout below would go on using the old
    // ones.
    if (inputWidgets.chipsPanel)
        inputWidgets.chipsPanel->InvalidateBestSize();
    if (inputWidgets.inputFrame)
        inputWidgets.inputFrame->InvalidateBestSize();
    // From the outside in: each inner layout divides the space that the outer one has just given
    // it.
    for (wxWindow* w : {static_cast<wxWindow*>(mainColumn), static_cast<wxWindow*>(inputWidgets.panel),
                        static_cast<wxWindow*>(inputWidgets.inputFrame)}) {
        if (w && w->GetSizer())
            w->Layout();
    }
    if (inputWidgets.chipsPanel && inputWidgets.chipsPanel->IsShown())
        inputWidgets.chipsPanel->Layout();
}

void MyFrame::BindInputResizeHandle()
{
    if (!inputWidgets.resizeGrip || !inputWidgets.input)
        return;
    inputWidgets.resizeGrip->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& event) {
        composerSizing.inputDragging = true;
        // Kept in screen coordinates because the grip itself moves as the composer grows; a
        // position relative to the grip would shift under a still pointer.
        composerSizing.dragStartScreenY = inputWidgets.resizeGrip->ClientToScreen(event.GetPosition()).y;
        composerSizing.dragStartHeight = inputWidgets.input->GetSize().GetHeight();
        composerSizing.dragStartNatural = NaturalHeightOf(inputWidgets.input);
        // With the mouse captured, the drag goes on when the pointer leaves the narrow grip.
        if (!inputWidgets.resizeGrip->HasCapture())
            inputWidgets.resizeGrip->CaptureMouse();
    });
    inputWidgets.resizeGrip->Bind(wxEVT_MOTION, [this](wxMouseEvent& event) {
        if (!composerSizing.inputDragging)
            return;
        const int y = inputWidgets.resizeGrip->ClientToScreen(event.GetPosition()).y;
        ApplyInputDragHeight(cs::DragRequested(composerSizing.dragStartHeight, composerSizing.dragStartScreenY, y));
    });
    inputWidgets.resizeGrip->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) {
        if (!composerSizing.inputDragging)
            return;
        composerSizing.inputDragging = false;
        if (inputWidgets.resizeGrip->HasCapture())
            inputWidgets.resizeGrip->ReleaseMouse();
        // Stored once at the end of the drag and not for every movement.
        appState->SetInputAreaHeight(composerSizing.inputHeightOverride);
    });
    // wxWidgets expects a window that captures the mouse to handle its loss. The drag just ends:
    // no button release follows, the height stays as it is and is not stored here.
    inputWidgets.resizeGrip->Bind(wxEVT_MOUSE_CAPTURE_LOST,
                                  [this](wxMouseCaptureLostEvent&) { composerSizing.inputDragging = false; });
    // A double click gives the composer back its natural height and clears the stored one.
    inputWidgets.resizeGrip->Bind(wxEVT_LEFT_DCLICK, [this](wxMouseEvent&) {
        composerSizing.inputHeightOverride = 0;
        appState->SetInputAreaHeight(0);
        NotifyComposerChanged();
    });
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        // The window's height limits a dragged height, so it is worked out again when the window
        // changes size. Without an override nothing here depends on that.
        if (composerSizing.inputHeightOverride > 0 && inputWidgets.input && inputWidgets.rowSizer)
            NotifyComposerChanged();
    });
    // A click on the composer's margins is meant for the message box. The toolkit would give the
    // focus to the panel's first control, the attach button, which a typed space then presses.
    for (wxWindow* margin : {static_cast<wxWindow*>(inputWidgets.panel), static_cast<wxWindow*>(inputWidgets.inputFrame),
                             static_cast<wxWindow*>(inputWidgets.inputClip), static_cast<wxWindow*>(inputWidgets.chipsPanel)}) {
        if (!margin)
            continue;
        margin->Bind(wxEVT_LEFT_DOWN, [this, margin](wxMouseEvent& event) {
            // Only the margin itself: a click on a control inside reaches that control.
            if (event.GetEventObject() != margin || !inputWidgets.input->IsEnabled()) {
                event.Skip();
                return;
            }
            // There is no Skip on this path: the toolkit's own handling of the click would move
            // the focus elsewhere.
            inputWidgets.input->SetFocus();
            inputWidgets.input->SetInsertionPointEnd();
        });
    }
}

// Asks for the focus twice, each time from the event loop. The second request is queued only when
// the first has run, so it comes after events that were already waiting and could have taken the
// focus away.
void MyFrame::RestoreComposerFocusDeferred()
{
    auto focus = [this] {
        // Checked on each run and not when queued, because the window may begin to close or the
        // input be disabled in between.
        if (closing || !inputWidgets.input || !inputWidgets.input->IsEnabled())
            return;
        Raise();
        inputWidgets.input->SetFocus();
        inputWidgets.input->SetInsertionPointEnd();
        inputWidgets.input->Refresh();
    };
    CallAfter([this, focus] {
        focus();
        CallAfter(focus);
    });
}
