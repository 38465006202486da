#include "tools/python/python_run_result.h"

wxDEFINE_EVENT(wxEVT_PYTHON_COMPLETE, wxCommandEvent);
wxDEFINE_EVENT(wxEVT_PYTHON_ERROR, wxCommandEvent);
