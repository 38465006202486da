// Events the model library's workers post to the window that started them. The download events
// carry the download's generation in their integer; progress carries "received|total" as its
// text and the percentage as its extra number, completion the destination path, an error the
// message for the user. The catalogue event has no payload.
#pragma once

#include "inference/worker_event.h"

wxDECLARE_EVENT(wxEVT_DOWNLOAD_PROGRESS, vt::WorkerEvent);
wxDECLARE_EVENT(wxEVT_DOWNLOAD_COMPLETE, vt::WorkerEvent);
wxDECLARE_EVENT(wxEVT_DOWNLOAD_ERROR, vt::WorkerEvent);
wxDECLARE_EVENT(wxEVT_CATALOG_REFRESHED, vt::WorkerEvent);
