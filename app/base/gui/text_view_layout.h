// GTK lays a multi-line text control's lines out lazily, from the top down, in an idle task, and a
// line not yet laid out has no height. A view at the end of a long text (after a paste, with the
// caret at the end) then has every such line at its top edge, and each redraw (a caret blink, each
// step of the idle task) measures them all again: after pasting 1 MB, seconds per frame for
// minutes. Laying out the lines around the caret first puts the unmeasured ones above the view,
// where a redraw skips them, while the idle task goes on measuring the rest.
#pragma once

class wxTextCtrl;

// Lays out the lines of the multi-line `ctrl` within two view heights of its caret. False when
// the control or the toolkit offers no layout to ask (a single-line control, another toolkit).
bool VtLayOutLinesAroundCaret(wxTextCtrl* ctrl);

// The height of the line that holds text position `pos` of the multi-line `ctrl` as its layout
// has it now: 0 for a line not yet laid out; -1 when the control offers no layout to ask.
int VtLaidOutLineHeight(const wxTextCtrl* ctrl, long pos);
