// Precompiled header of the targets that build windows: the shared one plus wx's GUI headers.
#pragma once

#include "cmake/vt_pch.h"

#include <wx/wx.h>
#include <wx/clipbrd.h>
#include <wx/display.h>
#include <wx/listctrl.h>
#include <wx/richtext/richtextctrl.h>
