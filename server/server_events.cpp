// Event types of the local model server.
#include "server/server_events.h"

wxDEFINE_EVENT(wxEVT_SERVER_READY, vt::WorkerEvent);
wxDEFINE_EVENT(wxEVT_SERVER_ERROR, vt::WorkerEvent);
