// What the transcript's view shows, read back from its layout.
#pragma once

#include <algorithm>

#include "ui/transcript/gui/chat_display_ctrl.h"

namespace vt_test {

// Whether the line holding `position` lies whole in the view.
inline bool LineShownWhole(ChatDisplayCtrl& ctrl, long position)
{
    const wxRichTextLine* line = ctrl.GetBuffer().GetLineAtPosition(position);
    if (!line)
        return false;
    int ppuX = 0, ppuY = 0, x = 0, y = 0;
    ctrl.GetScrollPixelsPerUnit(&ppuX, &ppuY);
    ctrl.GetViewStart(&x, &y);
    const int top = y * std::max(ppuY, 1);
    const int lineTop = line->GetAbsolutePosition().y;
    return lineTop >= top && lineTop + line->GetSize().y <= top + ctrl.GetClientSize().y;
}

}  // namespace vt_test
