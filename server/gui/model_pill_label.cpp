// The model pill's name and its short form in a narrow top bar.
#include "server/gui/model_pill_label.h"

#include "server/model_selection.h"

void ModelPillLabel::SetLabel(const wxString& label)
{
    whole_ = label;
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
