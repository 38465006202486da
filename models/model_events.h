// Events a download posts to the window that started it: they carry the download's generation in
// their integer; progress carries "received|total" as its text and the percentage as its extra
// number, completion the destination path, an error the message for the user.
#pragma once

#include "inference/worker_event.h"

wxDECLARE_EVENT(wxEVT_DOWNLOAD_PROGRESS, vt::WorkerEvent);
wxDECLARE_EVENT(wxEVT_DOWNLOAD_COMPLETE, vt::WorkerEvent);
wxDECLARE_EVENT(wxEVT_DOWNLOAD_ERROR, vt::WorkerEvent);
