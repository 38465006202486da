// ChatDisplay: the handlers bound on the transcript control. Scrolling turns following off until
// the scroll settles; a left click acts on the copy link, file card, tool-block affordance,
// approval link or image under the pointer; the pointer turns into a hand over those.
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/richtext/richtextctrl.h>

#include "app/base/gui/os_services.h"
#include "app/base/text_convert.h"
#include "ui/transcript/gui/chat_display.h"
#include "ui/transcript/gui/chat_display_ctrl.h"
#include "ui/transcript/gui/markdown_renderer.h"
#include "ui/transcript/gui/transcript_hit_index.h"

namespace {

void ReleaseCapture(wxRichTextCtrl* control)
{
    if (control->HasCapture())
        control->ReleaseMouse();
}

}  // namespace

void ChatDisplay::BindPointerHandlers()
{
    std::weak_ptr<int> alive = aliveToken;
    // Clicks and hover ask the same index, so the hand and the click agree.
    auto index = std::make_shared<TranscriptHitIndex>();
    const wxEventTypeTag<wxScrollWinEvent> scrollEvents[] = {wxEVT_SCROLLWIN_TOP,      wxEVT_SCROLLWIN_BOTTOM,     wxEVT_SCROLLWIN_LINEUP,
                                        wxEVT_SCROLLWIN_LINEDOWN, wxEVT_SCROLLWIN_PAGEUP,     wxEVT_SCROLLWIN_PAGEDOWN,
                                        wxEVT_SCROLLWIN_THUMBTRACK, wxEVT_SCROLLWIN_THUMBRELEASE};
    for (const auto& type : scrollEvents) {
        control->Bind(type, [this, alive](wxScrollWinEvent& event) {
            event.Skip();
            if (alive.expired())
                return;
            FinishPendingReplay();
            followBottom = false;
            if (auto* ctrl = dynamic_cast<ChatDisplayCtrl*>(control))
                ctrl->ForgetNotice();
            if (control)
                control->CallAfter([this, alive] {
                    if (!alive.expired())
                        UpdateFollowFromScrollPosition();
                });
        });
    }

    control->Bind(wxEVT_CONTEXT_MENU, [this, alive](wxContextMenuEvent& event) {
        if (alive.expired())
            event.Skip();
        else
            OnImageContextMenu(event);
    });

    // Input that acts on the text (selecting, scrolling, keys, a new size) finds it whole: a
    // replay still being written is finished first.
    const auto finish = [this, alive](wxEvent& event) {
        event.Skip();
        if (!alive.expired())
            FinishPendingReplay();
    };
    for (const auto& type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_DCLICK, wxEVT_MIDDLE_DOWN, wxEVT_RIGHT_DOWN, wxEVT_MOUSEWHEEL})
        control->Bind(type, [finish](wxMouseEvent& event) { finish(event); });
    control->Bind(wxEVT_KEY_DOWN, [finish](wxKeyEvent& event) { finish(event); });
    control->Bind(wxEVT_SIZE, [finish](wxSizeEvent& event) { finish(event); });

    // The control can outlive this display for a while (a window being closed): input that reaches
    // it after the display is gone goes to the control alone.
    control->Bind(wxEVT_LEFT_UP, [this, alive, index](wxMouseEvent& event) {
        if (alive.expired()) {
            event.Skip();
            return;
        }
        FinishPendingReplay();
        const int64_t position = index->TextPositionAt(*control, event.GetPosition());
        if (position < 0) {
            event.Skip();
            return;
        }
        if (replayWrites.OnEarlierLink(position)) {
            ReleaseCapture(control);
            ShowEarlierMessages();
            return;
        }
        if (OnWholeReplyLink(position)) {
            ReleaseCapture(control);
            ShowWholeReply();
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
            if (toolBlocks.InteractionEnabled())
                HandleToolBlockAffordanceClick(size_t(block));
            else
                VtBell();
            return;
        }
        if (const int button = HitTestApprovalButton(position); button >= 0) {
            ReleaseCapture(control);
            if (toolBlocks.InteractionEnabled())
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

    // A motion without a button only sets the pointer's shape, which is done here. The toolkit's
    // own handler would search the whole text for the position once more, so it gets only the
    // motions of a drag (selection).
    control->Bind(wxEVT_MOTION, [this, alive, index, hand = wxCursor(wxCURSOR_HAND), text = wxCursor(wxCURSOR_IBEAM),
                                 lastPosition = int64_t(-1)](wxMouseEvent& event) mutable {
        if (alive.expired()) {
            event.Skip();
            return;
        }
        auto show = [this](const wxCursor& cursor) {
            if (!control->GetCursor().IsSameAs(cursor))
                control->SetCursor(cursor);
        };
        auto showText = [&] {
            pointerHandShown = false;
            if (event.Dragging() || event.ButtonIsDown(wxMOUSE_BTN_ANY))
                event.Skip();
            else
                show(text);
        };
        // Nothing is clickable in a replay still being written (the text is not laid out yet).
        if (IsReplayPending() ||
            (fileCards.Chips().empty() && !toolBlocks.HasLinks() && !hasTaggedImages && !renderer->HasCopyLinks() &&
             !replayWrites.HasEarlierLink() && replyTail.Links().empty())) {
            lastPosition = -1;
            showText();
            return;
        }
        const int64_t position = index->TextPositionAt(*control, event.GetPosition());
        if (position == lastPosition) {
            if (!pointerHandShown)
                showText();
            return;
        }
        lastPosition = position;
        if (position >= 0) {
            const bool due = replayWrites.OnEarlierLink(position) ||
                OnWholeReplyLink(position) || renderer->HitTestCopyLink(position) >= 0 ||
                HitTestFileChip(position) >= 0 ||
                (toolBlocks.InteractionEnabled() &&
                 (HitTestToolBlockAffordance(position) >= 0 || HitTestApprovalButton(position) >= 0)) ||
                (hasTaggedImages && !ImageSrcAtPosition(position).empty());
            if (due) {
                pointerHandShown = true;
                show(hand);
                return;
            }
        }
        showText();
    });
}
