// The model pill's name: whole where the top bar has room for it, else its short form, whole
// rather than cut where that fits, else that cut at its end.
#pragma once

#include <wx/stattext.h>

class ModelPillLabel : public wxStaticText {
public:
    using wxStaticText::wxStaticText;

    // The text to show: the whole label, or its short or cut form where the room last given is
    // too narrow for it (GetLabel() says which shows). The parent, the pill, is named after the
    // whole label for assistive technology.
    void SetLabel(const wxString& label) override;
    const wxString& WholeLabel() const { return whole_; }
    // The width the bar gives the name (-1: all it asks for).
    void FitToWidth(int width);

private:
    void ShowFitting();

    wxString whole_;
    int width_ = -1;
};
