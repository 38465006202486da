// ChatDisplay: keeping recorded positions in step when text is inserted or removed above the end.
#include "ui/transcript/gui/chat_display.h"
#include "ui/transcript/gui/markdown_renderer.h"

void ChatDisplay::ShiftOtherRegions(const ToolBlockRegion* except, int64_t position, int64_t delta)
{
    auto shift = [position, delta](int64_t& p) {
        if (p >= position) p += delta;
    };
    for (FileChipRegion& r : fileChipRegions) {
        shift(r.start);
        shift(r.end);
    }
    for (ToolBlockRegion& r : toolBlockRegions) {
        if (&r == except) continue;
        shift(r.affordance_start);
        shift(r.affordance_end);
        if (r.chevron_start >= 0) {
            shift(r.chevron_start);
            shift(r.chevron_end);
        }
        shift(r.body_start);
        shift(r.body_end);
    }
    for (ApprovalButtonRegion& b : approvalButtons) {
        shift(b.start);
        shift(b.end);
    }
    if (approvalSpanStart >= 0) {
        shift(approvalSpanStart);
        shift(approvalSpanEnd);
    }
    renderer->ShiftCopyLinks(position, delta);
    if (pendingToolActive) {
        shift(pendingToolStart);
        shift(pendingToolEnd);
    }
    if (thinkingShown) {
        shift(thinkingStart);
        shift(thinkingEnd);
    }
    if (replyStart != -1) shift(replyStart);
}
