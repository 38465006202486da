// A small slider that only stands on a fixed list of values ("ticks"), each labelled under the
// track. It reports the value of the tick the knob lands on through a callback, once per change
// of tick; the arrow keys, Home and End move the knob too. It has no values between ticks.
#pragma once

#include <wx/colour.h>
#include <wx/panel.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class wxMouseCaptureLostEvent;
class wxMouseEvent;
class wxPaintEvent;
class wxSizeEvent;

class TickSlider : public wxPanel {
public:
    // Values and labels (one per value) are taken over; an empty value list becomes the single
    // value `current` labelled in decimal. The knob starts on the value nearest to `current`.
    // `onChange` is not called during construction.
    TickSlider(wxWindow* parent, std::vector<int32_t> values, std::vector<std::string> labels, int32_t current,
               std::function<void(int32_t)> onChange, int height);
    ~TickSlider() override;

    // Colours the owner may overwrite (then Refresh()).
    wxColour trackColour{55, 65, 80};
    wxColour fillColour{94, 181, 247};
    wxColour knobColour{94, 181, 247};
    wxColour selectedLabelColour{245, 245, 245};
    wxColour labelColour{109, 127, 142};

    // What the slider sets, for assistive technology, which is told it with the value the knob
    // stands on ("Context length: 32k"), again at every change.
    void SetSpokenName(const wxString& name);

    // Read-only views for the owner's layout and for tests.
    int SelectedIndex() const { return selected_; }
    bool Dragging() const { return dragging_; }
    size_t TickCount() const { return values_.size(); }

private:
    void SnapTo(int x);
    void Select(int index);
    void Announce();
    void OnPaint(wxPaintEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnCaptureLost(wxMouseCaptureLostEvent& event);
    void OnSize(wxSizeEvent& event);

    std::vector<int32_t> values_;
    std::vector<std::string> labels_;
    std::function<void(int32_t)> onChange_;
    int selected_ = 0;
    bool dragging_ = false;
    wxString spokenName_;
};
