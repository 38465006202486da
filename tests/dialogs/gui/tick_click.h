// A user's click on one tick of a tick slider: a press and a release at the tick's position.
#pragma once

#include <wx/event.h>

#include "dialogs/gui/tick_slider.h"
#include "dialogs/tick_geometry.h"

namespace vt_test {

inline void ClickTick(TickSlider* slider, int index)
{
    const int x =
        tick_geometry::TickX(slider->GetClientSize().GetWidth(), static_cast<int>(slider->TickCount()), index);
    for (wxEventType type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP}) {
        wxMouseEvent event(type);
        event.SetEventObject(slider);
        event.m_x = x;
        event.m_y = 16;
        event.m_leftDown = type == wxEVT_LEFT_DOWN;
        slider->GetEventHandler()->ProcessEvent(event);
    }
}

}  // namespace vt_test
