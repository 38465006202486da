// Hover tracking of flat buttons.
#include "ui/main/gui/hover_tile.h"

#include <wx/button.h>

#include <memory>

namespace VtHoverTile {

// Follows the pointer over a button through one flag that both handlers share, and calls back and
// repaints only when that flag changes. Events are skipped on, so the button's own handling still
// runs.
void BindGlyph(wxButton* button, std::function<void(bool)> onHover)
{
    if (!button)
        return;
    auto hovered = std::make_shared<bool>(false);
    auto enter = [button, onHover, hovered](wxEvent& event) {
        const bool now = button->IsEnabled();
        if (now != *hovered) {
            *hovered = now;
            if (onHover)
                onHover(now);
            button->Refresh();
        }
        event.Skip();
    };
    auto leave = [button, onHover, hovered](wxEvent& event) {
        if (*hovered) {
            *hovered = false;
            if (onHover)
                onHover(false);
            button->Refresh();
        }
        event.Skip();
    };
    button->Bind(wxEVT_ENTER_WINDOW, enter);
    // Motion picks up a button enabled, or just clicked, while the pointer is already inside.
    button->Bind(wxEVT_MOTION, enter);
    button->Bind(wxEVT_LEAVE_WINDOW, leave);
    button->Bind(wxEVT_BUTTON, leave);
}

}  // namespace VtHoverTile
