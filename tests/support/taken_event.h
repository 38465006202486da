// Test receivers that take worker results straight from QueueEvent delete each event they took
// here: a worker event does not own its client object, so it goes too.
#pragma once

#include "inference/worker_event.h"

namespace vt_test {

inline void DeleteTakenEvent(wxEvent* event)
{
    if (auto* worker = dynamic_cast<vt::WorkerEvent*>(event))
        delete worker->GetClientObject();
    delete event;
}

}  // namespace vt_test
