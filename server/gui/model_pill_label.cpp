// The model pill's name and its short form in a narrow top bar.
#include "server/gui/model_pill_label.h"

#include "app/base/gui/accessible_name.h"
#include "server/model_selection.h"

void ModelPillLabel::SetLabel(const wxString& label)
{
    whole_ = label;
    // The pill that holds the name is the control a user reaches: it reads as the model it shows,
    // whole, however much of the name the bar has room for.
    if (GetParent())
        VtSetAccessibleName(GetParent(), "Model: " + whole_, VtAccessibleRole::kButton);
    ShowFitting();
}

void ModelPillLabel::FitToWidth(int width)
{
    width_ = width;
    ShowFitting();
}

void ModelPillLabel::ShowFitting()
{
    wxString shown = whole_;
    if (width_ >= 0) {
        const auto measure = [this](const std::string& text) { return GetTextExtent(wxString::FromUTF8(text)).x; };
        shown = wxString::FromUTF8(model_selection::PillFittedLabel(whole_.utf8_string(), width_, measure));
    }
    if (shown != GetLabel())
        wxStaticText::SetLabel(shown);
}
