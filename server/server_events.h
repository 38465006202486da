// Events of the local model server: ready (integer = launch generation) and error (string =
// message). Posted to the model service.
#pragma once

#include <wx/event.h>

wxDECLARE_EVENT(wxEVT_SERVER_READY, wxCommandEvent);
wxDECLARE_EVENT(wxEVT_SERVER_ERROR, wxCommandEvent);
