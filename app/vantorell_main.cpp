// Process entry of the Vantorell desktop application.
#include <wx/wx.h>

namespace {
class PlaceholderApp : public wxApp {
public:
    bool OnInit() override
    {
        SetAppName("Vantorell");
        auto* frame = new wxFrame(nullptr, wxID_ANY, "Vantorell");
        frame->Show();
        return true;
    }
};
}  // namespace

wxIMPLEMENT_APP(PlaceholderApp);
