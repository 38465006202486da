// Decisions of the main window that need no window: its busy kind, what a key does in the
// window's character hook, the eject button's visibility and the composer row's margins.
#pragma once

#include <string>

namespace frame_rules {

// 0 not busy, 1 busy on the local server, 2 busy on a remote target. Without a model
// switcher a busy window counts as local.
int BusyKind(bool busy, bool hasModelSwitcher, bool sessionUsesLocalServer);

// Half the difference of two heights, truncated toward zero, never negative: the bottom border
// that aligns a smaller button with a taller neighbour's centre.
int HalfDifferenceBorder(int taller, int smaller);

// The project strip's eject button shows only while the model service is ready and a local
// model path is known.
bool EjectVisible(bool serviceReady, const std::string& modelPath);

struct KeyPress {
    int keyCode = 0;
    bool cmd = false;  // Ctrl here
    bool shift = false;
    bool alt = false;
    bool composerFocused = false;
    bool composerEditable = false;  // enabled and editable
    bool busy = false;
};

enum class KeyAction {
    Pass,           // normal processing
    PlainPaste,     // paste into the composer, bypassing its paste hooks
    Swallow,        // nothing happens, not even the menu's item
    Save,
    Open,
    NewChat,
    NewWindow,
    InsertNewline,  // "\n" at the composer's caret
};

KeyAction DecideKey(const KeyPress& key);

// Where "Vantorell Help" takes the user.
extern const char kDocumentationUrl[];
// How the composer sends and pastes; the Send button's tooltip.
extern const char kComposerTooltip[];
// The running version, shown in About and compared with the vendor's update manifest.
inline constexpr char kAppVersion[] = "0.1.30";

}  // namespace frame_rules
