// Test receivers that take worker results straight from QueueEvent delete each event they took
// here; a worker event's client object goes with it.
#pragma once

#include "inference/worker_event.h"

namespace vt_test {

inline void DeleteTakenEvent(wxEvent* event)
{
    delete event;
}

}  // namespace vt_test
