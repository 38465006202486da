// Small text rules of the provider editor: ids from names, shortened names on buttons, the
// editor's size on a display, and trimming of field texts.
#pragma once

#include <wx/string.h>

#include <string>

namespace vt_provider_texts {

inline wxString U8(const std::string& text) { return wxString::FromUTF8(text); }

// The UTF-8 text of a field with white space removed at both ends.
std::string Trim(const wxString& text);

// An id from a picker name: lower-case letters and digits kept, other runs become one "_".
std::string IdFromName(const std::string& name);

// A name of more than 26 characters cut to its first 25 and "…".
std::string CutName(const std::string& name);

struct Extent {
    int width = 0;
    int height = 0;
};

// Nine tenths of the display's client area, at most 940 x 680.
Extent EditorSize(int clientWidth, int clientHeight);
// The editor's type size on a display whose work area is `displayWidth` wide (0: unknown): a
// small screen takes a smaller type, so both panes keep their rows whole.
int EditorPoints(int displayWidth);

}  // namespace vt_provider_texts
