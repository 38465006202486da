// Events of the local model server: ready and error (string = message), extra long = launch
// generation. Posted to the model service.
#pragma once

#include "inference/worker_event.h"

wxDECLARE_EVENT(wxEVT_SERVER_READY, vt::WorkerEvent);
wxDECLARE_EVENT(wxEVT_SERVER_ERROR, vt::WorkerEvent);

// The integer of an error event whose server was ready and has ended since (0: a failed launch).
inline constexpr int kServerStoppedAfterReady = 1;
