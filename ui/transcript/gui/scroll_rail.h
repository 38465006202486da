// VtScrollRail: a thin themed scrollbar beside a scrolled window. The list is laid out inside a
// container (the target) and made wider than it by the native scrollbar's width, so the native
// scrollbar is clipped away; the rail draws a rounded thumb while the content overflows and the
// user scrolls, drags or points at it, and scrolls the list on click, drag and wheel.
#pragma once

#include <wx/panel.h>
#include <wx/timer.h>

#include <cstdint>
#include <functional>

#include "app/base/gui/bound_handlers.h"
#include "app/base/gui/no_focus_panel.h"
#include "app/base/themes.h"
#include "ui/transcript/scroll_rail_geometry.h"

class wxScrollHelper;

class VtScrollRail : public VtNoFocusPanel {
public:
    using ThemeGetter = std::function<ThemeData()>;

    VtScrollRail(wxWindow* parent, wxWindow* target, wxWindow* list, wxScrollHelper* scroll,
                 ThemeGetter themeGetter);
    ~VtScrollRail() override;

    void ApplyTheme();
    // Re-measures the list and decides whether the thumb shows.
    void Sync();
    // Places the list inside the target, widened by the clipped native scrollbar.
    void LayoutList();
    // Keeps the list's native scrollbar shown (and clipped away) whether its content overflows or
    // not: the list's client width then never changes with the height of what it shows, so text
    // laid out to that width is not laid out again each time it starts or stops overflowing.
    void ReserveScrollbar();
    RailMetrics Measure() const;
    bool MouseOverArea() const;
    void EndDrag();

    // Set by the owner right after construction.
    wxWindow* lineWindow = nullptr;  // when set, the list is scrolled by lines (no thumb)
    vt::Rgb ThemeData::* backgroundRole = &ThemeData::sidebarBackground;
    wxWindow* wheelTarget = nullptr;  // wheel turns over the rail are handed to this window
    // The least height the list is given; what exceeds the target's is clipped away at its foot.
    // A text control keeps its native scrollbar shown for a moment after its text shrank, and
    // GTK cannot lay that scrollbar out in less than its own least height.
    int listMinHeight = 0;
    std::function<void()> onScrolled;  // after the rail scrolled the list in pixel mode
    // Milliseconds of local time; replaceable so tests can move time on.
    std::function<int64_t()> clock;

    bool IsThumbShown() const { return shown; }
    bool IsDragging() const { return dragging; }
    bool IsHovered() const { return hovered; }

private:
    void OnPaint(wxPaintEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnWheel(wxMouseEvent& event);
    void ScrollToPixel(int target);
    wxColour Background(const ThemeData& theme) const;
    int64_t Now() const;

    wxWindow* target = nullptr;
    wxWindow* list = nullptr;
    wxScrollHelper* scroll = nullptr;
    ThemeGetter themeGetter;
    wxTimer timer;
    RailMetrics lastMetrics;
    bool shown = false;
    bool reserved = false;
    bool hovered = false;
    bool dragging = false;
    int grabOffset = 0;
    int wheelRemainder = 0;
    int64_t lastScrollTime = 0;
    // The line window's line height, measured again only for another font (a measurement lays
    // text out, and the rail measures on every idle turn).
    mutable wxFont lineFont;
    mutable int lineHeight = 0;
    // The target is another's window and may outlive the rail.
    VtBoundHandlers boundOnTarget;
};
