// ChatDisplay: the handlers bound on the transcript control. Scrolling turns following off until
// the scroll settles; a left click acts on the copy link, file card, tool-block affordance,
// approval link or image under the pointer; the pointer turns into a hand over those.
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/richtext/richtextctrl.h>

#include "app/base/gui/os_services.h"
#include "app/base/text_convert.h"
#include "ui/transcript/gui/chat_display.h"
#include "ui/transcript/gui/markdown_renderer.h"

namespace {

// The text position under a point of the control, or -1 (below or beyond the text).
int64_t TextPositionAt(wxRichTextCtrl* control, const wxPoint& point)
{
    long position = -1;
    const wxTextCtrlHitTestResult hit = control->HitTest(point, &position);
    if (hit != wxTE_HT_ON_TEXT && hit != wxTE_HT_BEFORE)
        return -1;
    return position;
}

void ReleaseCapture(wxRichTextCtrl* control)
{
    if (control->HasCapture())
        control->ReleaseMouse();
}

}  // namespace

void ChatDisplay::BindPointerHandlers()
{
    std::weak_ptr<int> alive = aliveToken;
    const wxEventTypeTag<wxScrollWinEvent> scrollEvents[] = {wxEVT_SCROLLWIN_TOP,      wxEVT_SCROLLWIN_BOTTOM,     wxEVT_SCROLLWIN_LINEUP,
                                        wxEVT_SCROLLWIN_LINEDOWN, wxEVT_SCROLLWIN_PAGEUP,     wxEVT_SCROLLWIN_PAGEDOWN,
                                        wxEVT_SCROLLWIN_THUMBTRACK, wxEVT_SCROLLWIN_THUMBRELEASE};
    for (const auto& type : scrollEvents) {
        control->Bind(type, [this, alive](wxScrollWinEvent& event) {
            event.Skip();
            if (alive.expired())
                return;
            followBottom = false;
            if (control)
                control->CallAfter([this, alive] {
                    if (!alive.expired())
                        UpdateFollowFromScrollPosition();
                });
        });
    }

    control->Bind(wxEVT_CONTEXT_MENU, &ChatDisplay::OnImageContextMenu, this);

    control->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& event) {
        const int64_t position = TextPositionAt(control, event.GetPosition());
        if (position < 0) {
            event.Skip();
            return;
        }
        if (const int link = renderer->HitTestCopyLink(position); link >= 0) {
            const std::string code = renderer->GetCodeBlock(size_t(link));
            if (wxTheClipboard->Open()) {
                wxTheClipboard->SetData(new wxTextDataObject(wxString(vt_utf::Utf8ToWide(code))));
                wxTheClipboard->Flush();
                wxTheClipboard->Close();
                renderer->MarkCopyLinkCopied(size_t(link));
            }
            ReleaseCapture(control);
            return;
        }
        if (const int chip = HitTestFileChip(position); chip >= 0) {
            ReleaseCapture(control);
            HandleFileChipClick(size_t(chip));
            return;
        }
        if (const int block = HitTestToolBlockAffordance(position); block >= 0) {
            ReleaseCapture(control);
            if (toolBlockInteractionEnabled)
                HandleToolBlockAffordanceClick(size_t(block));
            else
                VtBell();
            return;
        }
        if (const int button = HitTestApprovalButton(position); button >= 0) {
            ReleaseCapture(control);
            if (toolBlockInteractionEnabled)
                HandleApprovalButtonClick(size_t(button));
            else
                VtBell();
            return;
        }
        if (const wxString src = ImageSrcAtPosition(position); !src.empty()) {
            ReleaseCapture(control);
            ShowImageViewer(src);
            return;
        }
        event.Skip();
    });

    control->Bind(wxEVT_MOTION, [this, lastPosition = int64_t(-1), handShown = false](wxMouseEvent& event) mutable {
        if (fileChipRegions.empty() && toolBlockRegions.empty() && approvalButtons.empty() && !hasTaggedImages &&
            !renderer->HasCopyLinks()) {
            lastPosition = -1;
            handShown = false;
            event.Skip();
            return;
        }
        const int64_t position = TextPositionAt(control, event.GetPosition());
        if (position == lastPosition) {
            if (!handShown)
                event.Skip();
            return;
        }
        lastPosition = position;
        handShown = false;
        if (position >= 0) {
            const bool due = renderer->HitTestCopyLink(position) >= 0 || HitTestFileChip(position) >= 0 ||
                             (toolBlockInteractionEnabled &&
                              (HitTestToolBlockAffordance(position) >= 0 || HitTestApprovalButton(position) >= 0)) ||
                             (hasTaggedImages && !ImageSrcAtPosition(position).empty());
            if (due) {
                handShown = true;
                control->SetCursor(wxCursor(wxCURSOR_HAND));
                return;
            }
        }
        control->SetCursor(wxCursor(wxCURSOR_IBEAM));
        event.Skip();
    });
}
