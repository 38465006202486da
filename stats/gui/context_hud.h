// The context HUD: a borderless popup in the bottom-right corner of the transcript that draws a
// HudModel (sections, bars, rows) with a footer of text buttons.
#pragma once

#include <wx/popupwin.h>
#include <wx/timer.h>

#include <functional>
#include <vector>

#include "app/base/themes.h"
#include "stats/context_hud_model.h"

class wxDC;

class ContextHud : public wxPopupWindow {
public:
    struct Actions {
        std::function<void()> open_log;
        std::function<void()> close;
    };
    struct Button {
        wxString label;
        wxRect rect;
        bool align_right = false;
        std::function<void()> action;
    };

    ContextHud(wxWindow* parent, const ThemeData& theme, HudModel model, Actions actions);
    ~ContextHud() override;

    void ShowInCorner(wxWindow* anchor);
    void Reposition();
    void SetModel(HudModel model);
    void SetOpenLog(std::function<void()> openLog);
    void ApplyTheme(const ThemeData& theme);

    // The HUD takes no keys: showing it or clicking into it leaves the focus in its window.
    bool AcceptsFocus() const override { return false; }
    bool AcceptsFocusFromKeyboard() const override { return false; }

    wxColour ToneColour(HudRow::Tone tone) const;
    wxColour SegmentColour(int index) const;
    wxSize FittedSize();
    wxRect WorkArea() const;
    int SectionsViewHeight(int height) const;
    void ClampScroll(int height);

    // Replaceable so tests fix the scroll-bar width.
    static std::function<int()> scrollbarWidthHook;

    const HudModel& model() const { return model_; }
    const std::vector<Button>& buttons() const { return buttons_; }
    bool copied() const { return copied_; }
    wxTimer& copiedTimer() { return timer_; }
    int scrollOffset() const { return scroll_; }
    int lineHeight() const { return line_; }
    int sectionsHeight() const { return sectionsHeight_; }
    void Draw(wxDC& dc);
    void RunButton(size_t index);

private:
    void RebuildButtons();
    void Measure();
    bool Retro() const { return theme_.id == "retro-hi-fi"; }
    wxColour GoodColour() const;
    void OnPaint(wxPaintEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnLeave(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnWheel(wxMouseEvent& event);

    ThemeData theme_;
    HudModel model_;
    Actions actions_;
    wxWindow* anchor_ = nullptr;
    wxFont font_;
    wxFont bold_;
    int margin_ = 14;
    int line_ = 20;
    int gap_ = 14;
    int bar_ = 6;
    int labelWidth_ = 0;
    int contentWidth_ = 360;
    int swatch_ = 8;
    int swatchStep_ = 16;
    int sectionsHeight_ = 0;
    int footerHeight_ = 30;
    int scroll_ = 0;
    int charHeight_ = 15;
    std::vector<Button> buttons_;
    int hovered_ = -1;
    wxTimer timer_;
    bool copied_ = false;
};
