// Message boxes of start-up (another instance running, start-up errors). Replaceable, so that
// tests read the texts instead of facing a modal: when VANTORELL_ALERT_LOG names a file, each
// alert is appended to it (caption line, text, a line holding only "--") and nothing is shown.
#pragma once

#include <wx/string.h>

#include <functional>

using VtStartupAlertFn = std::function<void(const wxString& text, const wxString& caption, long style)>;

// The default: the program's message box (VtShowMessageBox, itself replaceable) without a
// parent, or the file named by VANTORELL_ALERT_LOG.
void VtShowStartupAlert(const wxString& text, const wxString& caption, long style);
