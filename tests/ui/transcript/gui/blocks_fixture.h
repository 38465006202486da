// A real transcript for the tool-block, card, image and pointer tests: a frame holding a
// ChatDisplayCtrl and its ChatDisplay, recording hooks for every modal and launch, and helpers
// that read text back and find the pixel of a text position.
#pragma once

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/sizer.h>

#include <memory>
#include <string>
#include <vector>

#include "app/gui/os_services.h"
#include "app/gui/themed_dialogs.h"
#include "app/text_convert.h"
#include "tests/support/gui_test.h"
#include "ui/transcript/gui/chat_display.h"
#include "ui/transcript/gui/chat_display_ctrl.h"
#include "ui/transcript/gui/markdown_renderer.h"

class BlocksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame = new wxFrame(nullptr, wxID_ANY, "blocks", wxPoint(0, 0), wxSize(900, 700));
        ctrl = new ChatDisplayCtrl(frame, wxID_ANY);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(ctrl, 1, wxEXPAND);
        frame->SetSizer(sizer);
        ctrl->SetFont(wxFont(13, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL));
        frame->Show();
        frame->Layout();
        display = std::make_unique<ChatDisplay>(ctrl);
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
        vt_test::PumpEvents(30);
    }

    void TearDown() override
    {
        VtSetMessageBoxHook(oldBox);
        VtSetLauncherHook(oldLaunch);
        VtSetFileDialogHook(oldFile);
        VtSetBellHook(oldBell);
        VtSetShowModalHook(oldModal);
        VtSetPopupMenuHook(oldMenu);
        display.reset();
        frame->Destroy();
        vt_test::PumpEvents(10);
    }

    std::string Text() const { return vt_utf::WideToUtf8(ctrl->GetValue().ToStdWstring()); }
    std::string Range(int64_t from, int64_t to) const
    {
        return vt_utf::WideToUtf8(ctrl->GetRange(long(from), long(to)).ToStdWstring());
    }
    wxRichTextAttr StyleAt(int64_t position) const
    {
        wxRichTextAttr attr;
        ctrl->GetStyle(long(position), attr);
        return attr;
    }
    long Find(const std::string& needle, long from = 0) const
    {
        const std::wstring hay = ctrl->GetValue().ToStdWstring();
        const size_t at = hay.find(vt_utf::Utf8ToWide(needle), size_t(from));
        return at == std::wstring::npos ? -1 : long(at);
    }

    // A client point whose text position (by the control's own hit test) is `position`.
    wxPoint PointAt(int64_t position)
    {
        vt_test::PumpEvents(10);
        ctrl->ShowPosition(long(position));
        vt_test::PumpEvents(10);
        for (long caret : {long(position) - 1, long(position)}) {
            wxRect rect;
            if (!ctrl->GetCaretPositionForIndex(caret, rect))
                continue;
            for (int dx : {2, 4, 6, -2}) {
                const wxPoint p = ctrl->GetPhysicalPoint(wxPoint(rect.x + dx, rect.y + rect.height / 2));
                long hit = -1;
                if (ctrl->HitTest(p, &hit) == wxTE_HT_ON_TEXT && hit == position)
                    return p;
            }
        }
        ADD_FAILURE() << "no point for position " << position;
        return wxPoint(-1, -1);
    }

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

    wxFrame* frame = nullptr;
    ChatDisplayCtrl* ctrl = nullptr;
    std::unique_ptr<ChatDisplay> display;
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
