// Window decisions that need no window.
#include "ui/main/frame_rules.h"

#include <wx/defs.h>

namespace frame_rules {

// Turns plain values that the caller has already gathered into decisions about the window. Nothing
// here keeps state or touches a widget, so the same input gives the same answer. DecideKey goes
// through its cases from top to bottom and the first match decides.
const char kDocumentationUrl[] = "https://vantorell.app/docs";
const char kComposerTooltip[] = "Enter to send; Shift+Enter for a new line.\nLarge pastes become text attachments.\n"
                                "Ctrl+Shift+V pastes directly into the message instead.";

int BusyKind(bool busy, bool hasModelSwitcher, bool sessionUsesLocalServer)
{
    if (!busy)
        return 0;
    return (!hasModelSwitcher || sessionUsesLocalServer) ? 1 : 2;
}

int HalfDifferenceBorder(int taller, int smaller)
{
    // A difference of 5 gives 2; a first height below the second gives 0.
    const int border = (taller - smaller) / 2;
    return border < 0 ? 0 : border;
}

bool EjectVisible(bool serviceReady, const std::string& modelPath)
{
    return serviceReady && !modelPath.empty();
}

KeyAction DecideKey(const KeyPress& key)
{
    const int k = key.keyCode;
    if (key.cmd && key.shift && !key.alt && (k == 'V' || k == 'v') && key.composerFocused && key.composerEditable)
        return KeyAction::PlainPaste;
    // Ctrl+Shift+V with the composer unfocused or read-only reaches this branch, matches no letter
    // in it and ends as Pass.
    if (key.cmd) {
        if (k == 'S' || k == 's')
            return key.busy ? KeyAction::Swallow : KeyAction::Save;
        if (k == 'O' || k == 'o')
            return key.busy ? KeyAction::Swallow : KeyAction::Open;
        // Unlike S and O, N does not look at busy.
        if (k == 'N' || k == 'n')
            return key.shift ? KeyAction::NewWindow : KeyAction::NewChat;
    }
    if (key.shift && !key.cmd && !key.alt && (k == WXK_RETURN || k == WXK_NUMPAD_ENTER) && key.composerFocused)
        return KeyAction::InsertNewline;
    return KeyAction::Pass;
}

}  // namespace frame_rules
