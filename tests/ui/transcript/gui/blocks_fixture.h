// The transcript fixture with recording hooks for every modal, launch, menu and bell, and a
// helper that finds the pixel of a text position and clicks it with synthetic mouse events.
#pragma once

#include <wx/menu.h>

#include <string>
#include <vector>

#include "app/base/gui/os_services.h"
#include "app/base/gui/themed_dialogs.h"
#include "tests/ui/transcript/gui/transcript_fixture.h"

class BlocksTest : public TranscriptTest {
protected:
    void SetUp() override
    {
        TranscriptTest::SetUp();
        oldBox = VtSetMessageBoxHook([this](const VtMessageBoxRequest& r) {
            boxes.push_back(r.caption.utf8_string() + ": " + r.message.utf8_string());
            return wxOK;
        });
        oldLaunch = VtSetLauncherHook([this](const std::string& path) {
            launched.push_back(path);
            return true;
        });
        oldFile = VtSetFileDialogHook([this](const VtFileDialogRequest& r) {
            fileDialogs.push_back(r);
            return saveTo.empty() ? std::vector<wxString>{} : std::vector<wxString>{wxString::FromUTF8(saveTo)};
        });
        oldBell = VtSetBellHook([this] { ++bells; });
        oldModal = VtSetShowModalHook([this](wxDialog& dialog) {
            modals.push_back(dialog.GetTitle().utf8_string());
            return wxID_CANCEL;
        });
        oldMenu = VtSetPopupMenuHook([this](wxWindow*, wxMenu& menu, const wxPoint&) {
            ++menus;
            return menuChoice;
        });
    }

    void TearDown() override
    {
        VtSetMessageBoxHook(oldBox);
        VtSetLauncherHook(oldLaunch);
        VtSetFileDialogHook(oldFile);
        VtSetBellHook(oldBell);
        VtSetShowModalHook(oldModal);
        VtSetPopupMenuHook(oldMenu);
        TranscriptTest::TearDown();
    }

    // A client point whose text position (by the control's own hit test) is `position`.
    wxPoint PointAt(int64_t position) { return TranscriptPointOf(*ctrl, position); }

    bool Mouse(wxEventType type, const wxPoint& point)
    {
        wxMouseEvent event(type);
        event.SetEventObject(ctrl);
        event.SetPosition(point);
        event.m_x = point.x;
        event.m_y = point.y;
        skipped = false;
        ctrl->GetEventHandler()->ProcessEvent(event);
        return !event.GetSkipped();
    }
    // A left click (down and up) at the character at `position`.
    void Click(int64_t position)
    {
        const wxPoint p = PointAt(position);
        Mouse(wxEVT_LEFT_DOWN, p);
        Mouse(wxEVT_LEFT_UP, p);
        vt_test::PumpEvents(10);
    }

    std::vector<std::string> boxes;
    std::vector<std::string> launched;
    std::vector<VtFileDialogRequest> fileDialogs;
    std::vector<std::string> modals;
    std::string saveTo;
    int bells = 0;
    int menus = 0;
    int menuChoice = wxID_NONE;
    bool skipped = false;

private:
    VtMessageBoxHook oldBox;
    VtLauncherHook oldLaunch;
    VtFileDialogHook oldFile;
    VtBellHook oldBell;
    VtShowModalHook oldModal;
    VtPopupMenuHook oldMenu;
};
