// The dialogs' keeper of the keyboard focus: it looks after each event batch (on idle) whether
// the control last focused in the window can still take the keys.
#include "app/base/gui/dialog_focus.h"

#include <wx/toplevel.h>
#include <wx/weakref.h>

#include <memory>
#include <vector>

#include "app/base/gui/toolkit_focus.h"

namespace {

// A control that has the focus keeps it while it is enabled and shown.
bool CanKeepFocus(const wxWindow* window)
{
    return window->IsEnabled() && window->IsShownOnScreen();
}

// A control that Tab would give the focus to.
bool TakesKeys(const wxWindow* window)
{
    return CanKeepFocus(window) && window->AcceptsFocusFromKeyboard();
}

// `window` and everything inside it, in Tab order (the order of the children).
void InTabOrder(wxWindow* window, std::vector<wxWindow*>& out)
{
    out.push_back(window);
    for (wxWindow* child : window->GetChildren())
        if (!child->IsTopLevel())
            InTabOrder(child, out);
}

// The control nearest `lost` that takes the keys: the first after it in Tab order, else the last
// before it (the first of the window when `lost` is gone); null when none. The search does not go
// round the window's end: the control after the last one is the first of the window, the other
// end of the dialog from where the user was (and a Space there does something unrelated).
wxWindow* NeighbourOf(wxTopLevelWindow* top, const wxWindow* lost)
{
    std::vector<wxWindow*> order;
    InTabOrder(top, order);
    size_t at = 0;
    while (at < order.size() && order[at] != lost)
        ++at;
    if (at == order.size())
        at = 0;  // from the window itself
    for (size_t after = at + 1; after < order.size(); ++after)
        if (TakesKeys(order[after]))
            return order[after];
    for (size_t before = at; before-- > 0;)
        if (order[before] != top && TakesKeys(order[before]))
            return order[before];
    return nullptr;
}

}  // namespace

void VtKeepKeyboardFocus(wxTopLevelWindow* window)
{
    // The control focused last in the window, noted as the focus arrives (a click can focus a
    // button and disable it before the window next idles), and whether there was one; and the
    // control disabled while it had the focus with the neighbour it lent the focus to.
    struct Last {
        wxWeakRef<wxWindow> control;
        bool noted = false;
        wxWeakRef<wxWindow> lender;
        wxWeakRef<wxWindow> lentTo;
    };
    auto last = std::make_shared<Last>();
    const auto note = [last](wxWindow* control) {
        last->control = control;
        last->noted = control != nullptr;
    };
    window->Bind(wxEVT_CHILD_FOCUS, [window, note](wxChildFocusEvent& event) {
        event.Skip();
        wxWindow* focus = wxWindow::FindFocus();
        if (focus && focus != window && wxGetTopLevelParent(focus) == window)
            note(focus);
    });
    window->Bind(wxEVT_IDLE, [window, last, note](wxIdleEvent& event) {
        event.Skip();
        wxWindow* focus = wxWindow::FindFocus();
        if (focus && (focus == window || wxGetTopLevelParent(focus) != window))
            return;  // the window itself, or another window, has the keys
        const auto moveTo = [&note](wxWindow* control) {
            note(control);
            if (control)
                control->SetFocus();
        };
        if (focus && CanKeepFocus(focus)) {
            // A control that lent its focus while disabled takes it back once it is enabled
            // again, unless the user has taken the focus elsewhere meanwhile.
            wxWindow* lender = last->lender.get();
            if (focus != last->lentTo.get() || !lender) {
                last->lender = nullptr;
                note(focus);
            } else if (TakesKeys(lender)) {
                last->lender = nullptr;
                moveTo(lender);
            }
            return;
        }
        // No focus while another program's window has the keys is no loss: only a control that
        // had the focus and can no longer take it (disabled, hidden or gone) hands it on.
        wxWindow* lost = focus ? focus : last->control.get();
        if (!focus && (!window->IsActive() || !last->noted))
            return;
        if (!focus && lost && CanKeepFocus(lost)) {
            // Either a part of a control that the toolkit does not know of has the focus, or the
            // control was disabled and enabled again before the window idled: the toolkit dropped
            // its focus as it was disabled and does not give it back.
            if (!VtToolkitFocus(window))
                moveTo(lost);
            return;
        }
        wxWindow* next = NeighbourOf(window, lost);
        if (lost && lost->IsShownOnScreen() && !lost->IsEnabled()) {
            last->lender = lost;
            last->lentTo = next;
        }
        moveTo(next);
    });
}

void VtRepaintOnFocusChange(wxWindow* window, bool eraseBackground)
{
    const auto repaint = [window, eraseBackground](wxFocusEvent& event) {
        window->Refresh(eraseBackground);
        event.Skip();
    };
    window->Bind(wxEVT_SET_FOCUS, repaint);
    window->Bind(wxEVT_KILL_FOCUS, repaint);
}
