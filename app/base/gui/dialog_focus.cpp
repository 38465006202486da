// The dialogs' keeper of the keyboard focus: it looks after each event batch (on idle) whether
// the control last focused in the window can still take the keys.
#include "app/base/gui/dialog_focus.h"

#include <wx/toplevel.h>
#include <wx/weakref.h>

#include <memory>
#include <vector>

namespace {

bool TakesKeys(const wxWindow* window)
{
    return window->IsEnabled() && window->IsShownOnScreen() && window->AcceptsFocusFromKeyboard();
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
    // button and disable it before the window next idles).
    auto last = std::make_shared<wxWeakRef<wxWindow>>();
    window->Bind(wxEVT_CHILD_FOCUS, [window, last](wxChildFocusEvent& event) {
        event.Skip();
        wxWindow* focus = wxWindow::FindFocus();
        if (focus && focus != window && wxGetTopLevelParent(focus) == window)
            *last = focus;
    });
    window->Bind(wxEVT_IDLE, [window, last](wxIdleEvent& event) {
        event.Skip();
        wxWindow* focus = wxWindow::FindFocus();
        if (focus && (focus == window || wxGetTopLevelParent(focus) != window))
            return;  // the window itself, or another window, has the keys
        if (focus && TakesKeys(focus)) {
            *last = focus;
            return;
        }
        if (!focus && !window->IsActive())
            return;  // the keys are in another program's window
        // The focus is nowhere in the active window, or on a control that can no longer take it:
        // it goes on from the control that had it.
        wxWindow* lost = focus ? focus : last->get();
        wxWindow* next = lost && TakesKeys(lost) ? lost : NextAfter(window, lost);
        *last = next;
        if (next)
            next->SetFocus();
    });
}
