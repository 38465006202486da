// The window of the transcript benchmarks: a 900 x 700 frame filled by one transcript control.
#pragma once

#include <wx/frame.h>
#include <wx/sizer.h>

#include "ui/transcript/gui/chat_display_ctrl.h"

namespace vt_bench {

// Sets `frame` to a new, hidden frame and returns the control that fills it.
inline ChatDisplayCtrl* NewTranscriptFrame(wxFrame*& frame)
{
    frame = new wxFrame(nullptr, wxID_ANY, "bench", wxPoint(0, 0), wxSize(900, 700));
    auto* ctrl = new ChatDisplayCtrl(frame, wxID_ANY);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(ctrl, 1, wxEXPAND);
    frame->SetSizer(sizer);
    return ctrl;
}

}  // namespace vt_bench
