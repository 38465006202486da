// The window-related settings of AppState: main-window geometry, the transcript's monospace
// font and the application icon.
#include "app/app_state.h"

#include <wx/display.h>
#include <wx/font.h>
#include <wx/filefn.h>
#include <wx/frame.h>
#include <wx/icon.h>

#include <algorithm>
#include <stdexcept>

#include "app/base/settings_file.h"

void AppState::SaveWindowState(wxFrame* frame)
{
    if (!frame)
        return;
    try {
        auto config = VtOpenSettingsFile();
        const bool maximized = frame->IsMaximized();
        config->Write("WindowMaximized", maximized);
        // Closing while maximized keeps the last normal geometry for the next start.
        if (!maximized) {
            const wxPoint pos = frame->GetPosition();
            const wxSize size = frame->GetSize();
            config->Write("WindowX", static_cast<long>(pos.x));
            config->Write("WindowY", static_cast<long>(pos.y));
            config->Write("WindowW", static_cast<long>(size.x));
            config->Write("WindowH", static_cast<long>(size.y));
        }
        config->Flush();
        LogDebug("Window state saved");
    } catch (const std::exception& e) {
        LogError(std::string("Failed to save window state: ") + e.what());
    }
}

namespace {

// Keeps the whole window inside the work area of the display that holds its centre (the first
// display when none does): a geometry saved on a larger screen must not put its edges off this one.
void FitIntoWorkArea(wxFrame* frame, bool keepPosition)
{
    if (wxDisplay::GetCount() == 0)
        return;
    wxRect r = frame->GetRect();
    const int index = wxDisplay::GetFromPoint(r.GetPosition() + wxSize(r.width / 2, r.height / 2));
    const wxRect area = wxDisplay(index == wxNOT_FOUND ? 0u : static_cast<unsigned>(index)).GetClientArea();
    if (area.IsEmpty())
        return;
    // On a scaled desktop the manager's frame is drawn in device pixels, which the toolkit counts
    // in scaled ones, rounded: a window sized to the whole work area would come out a pixel over.
    const int rounding = frame->GetContentScaleFactor() > 1.0 ? 2 : 0;
    const wxSize size(std::min(r.width, area.width - rounding), std::min(r.height, area.height - rounding));
    if (!keepPosition) {
        if (size != r.GetSize()) {
            frame->SetSize(size);
            frame->CentreOnScreen(wxBOTH);
        }
        return;
    }
    r.x = std::clamp(r.x, area.x, area.GetRight() + 1 - size.x);
    r.y = std::clamp(r.y, area.y, area.GetBottom() + 1 - size.y);
    frame->SetSize(r.x, r.y, size.x, size.y);
}

}  // namespace

void AppState::RestoreWindowState(wxFrame* frame)
{
    if (!frame)
        return;
    try {
        auto config = VtOpenSettingsFile();
        long x = 0, y = 0, w = 0, h = 0;
        const bool hasPos = config->Read("WindowX", &x) && config->Read("WindowY", &y);
        const bool hasSize = config->Read("WindowW", &w) && config->Read("WindowH", &h);
        if (hasSize && w > 200 && h > 150)
            frame->SetSize(wxSize(static_cast<int>(w), static_cast<int>(h)));
        if (hasPos) {
            const wxRect wanted(static_cast<int>(x), static_cast<int>(y),
                                hasSize ? static_cast<int>(w) : 1100, hasSize ? static_cast<int>(h) : 700);
            bool onDisplay = false;
            for (unsigned i = 0; i < wxDisplay::GetCount() && !onDisplay; ++i)
                onDisplay = wxDisplay(i).GetClientArea().Intersects(wanted);
            if (onDisplay)
                frame->Move(static_cast<int>(x), static_cast<int>(y));
            else
                frame->Centre(wxBOTH);
        }
        FitIntoWorkArea(frame, hasPos);
        // A first start: the middle of the work area rather than wherever the manager puts it.
        if (!hasPos)
            frame->CentreOnScreen(wxBOTH);
        bool maximized = false;
        if (config->Read("WindowMaximized", &maximized) && maximized)
            frame->Maximize(true);
        LogDebug("Window state restored");
    } catch (const std::exception& e) {
        LogError(std::string("Failed to restore window state: ") + e.what());
    }
}

wxFont AppState::CreateMonospaceFont(int size) const
{
    return wxFont((4 * size + 1) / 3, wxFONTFAMILY_TELETYPE, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false,
                  "DejaVu Sans Mono", wxFONTENCODING_DEFAULT);
}

bool AppState::LoadApplicationIcon(wxFrame* frame, const std::string& path)
{
    if (!frame)
        return false;
    // On Linux the window carries its own icon; without a readable image the desktop shows its
    // default one.
    wxIcon icon;
    if (!path.empty() && wxFileExists(wxString::FromUTF8(path)) &&
        icon.LoadFile(wxString::FromUTF8(path), wxBITMAP_TYPE_ANY) && icon.IsOk()) {
        frame->SetIcon(icon);
        LogInfo("Application icon: set from " + path);
        return true;
    }
    LogInfo("Application icon: none set, the desktop shows its default");
    return false;
}
