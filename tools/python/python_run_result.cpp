/*
 * Defines two wxWidgets event types, each carrying a vt::WorkerEvent.
 */
#include "tools/python/python_run_result.h"

wxDEFINE_EVENT(wxEVT_PYTHON_COMPLETE, vt::WorkerEvent);
wxDEFINE_EVENT(wxEVT_PYTHON_ERROR, vt::WorkerEvent);
