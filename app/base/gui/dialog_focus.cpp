// The dialogs' keeper of the keyboard focus: it looks after each event batch (on idle) whether
// the control last focused in the window can still take the keys.
#include "app/base/gui/dialog_focus.h"

#include <wx/toplevel.h>
#include <wx/weakref.h>

#include <memory>
#include <vector>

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

// The control after `lost` that takes the keys, else the first one before it (the first of the
// window when `lost` is gone); null when none.
wxWindow* NextAfter(wxTopLevelWindow* top, const wxWindow* lost)
{
    std::vector<wxWindow*> order;
    InTabOrder(top, order);
    size_t at = 0;
    while (at < order.size() && order[at] != lost)
        ++at;
    if (at == order.size())
        at = 0;  // from the window itself
    for (size_t step = 1; step < order.size(); ++step) {
        wxWindow* candidate = order[(at + step) % order.size()];
        if (candidate != top && TakesKeys(candidate))
            return candidate;
    }
    return nullptr;
}

}  // namespace

void VtKeepKeyboardFocus(wxTopLevelWindow* window)
{
    // The control focused last in the window, noted as the focus arrives (a click can focus a
    // button and disable it before the window next idles), and whether there was one.
    struct Last {
        wxWeakRef<wxWindow> control;
        bool noted = false;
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
        if (focus && CanKeepFocus(focus)) {
            note(focus);
            return;
        }
        // No focus while the focus moves from one control to the next, or while another
        // program's window has the keys, is no loss: only a control that had the focus and can
        // no longer take it (disabled, hidden or gone) hands it on.
        wxWindow* lost = focus ? focus : last->control.get();
        if (!focus && (!window->IsActive() || !last->noted || (lost && CanKeepFocus(lost))))
            return;
        wxWindow* next = NextAfter(window, lost);
        note(next);
        if (next)
            next->SetFocus();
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
