// Window decisions without a window: busy kind, margins, eject button, character hook.
#include <gtest/gtest.h>
#include <wx/defs.h>

#include "ui/main/frame_rules.h"

namespace fr = frame_rules;

TEST(FrameRules, BusyKind)
{
    // Not busy gives 0 whatever the other flags say. Busy gives 2 only with a switcher and a model
    // that is not local; the remaining busy cases give 1.
    struct Case {
        bool busy, hasSwitcher, local;
        int kind;
    } cases[] = {
        {false, true, true, 0}, {false, false, false, 0}, {true, false, false, 1},
        {true, true, true, 1},  {true, true, false, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fr::BusyKind(c.busy, c.hasSwitcher, c.local), c.kind);
}

TEST(FrameRules, HalfDifferenceBorderAndEject)
{
    // Half of what the first height exceeds the second by: 46 - 36 = 10 gives 5, 47 - 44 = 3 gives
    // 1, and a negative difference is held at 0.
    EXPECT_EQ(fr::HalfDifferenceBorder(46, 36), 5);
    EXPECT_EQ(fr::HalfDifferenceBorder(47, 44), 1);  // odd difference rounds down
    EXPECT_EQ(fr::HalfDifferenceBorder(40, 46), 0);  // the taller neighbour gets no border
    // Both conditions are needed: the flag must be set and the path must not be empty.
    EXPECT_TRUE(fr::EjectVisible(true, "/m/a.gguf"));
    EXPECT_FALSE(fr::EjectVisible(true, ""));
    EXPECT_FALSE(fr::EjectVisible(false, "/m/a.gguf"));
    EXPECT_FALSE(fr::EjectVisible(false, ""));
}

TEST(FrameRules, CharacterHook)
{
    using A = fr::KeyAction;
    // The six flags are filled by position, so their order here must match the rows. In the table,
    // Shift and Alt make no difference to Ctrl+S, and a busy window swallows Save and Open instead
    // of passing the key on. Ctrl+N still starts a new chat while busy, and Shift turns it into a
    // new window. Shift+Return inserts a newline only with the composer focused and Ctrl up.
    struct Case {
        int key;
        bool cmd, shift, alt, focused, editable, busy;
        A action;
    } cases[] = {
        {'V', true, true, false, true, true, false, A::PlainPaste},
        {'v', true, true, false, true, true, false, A::PlainPaste},
        {'V', true, true, false, false, true, false, A::Pass},    // focus elsewhere
        {'V', true, true, false, true, false, false, A::Pass},    // read-only composer
        {'V', true, true, true, true, true, false, A::Pass},      // with Alt
        {'V', true, false, false, true, true, false, A::Pass},    // plain Ctrl+V: the composer's hooks
        {'S', true, false, false, false, true, false, A::Save},
        {'S', true, false, false, false, true, true, A::Swallow},
        {'S', true, true, false, false, true, true, A::Swallow},
        {'S', true, false, true, false, true, true, A::Swallow},
        {'S', true, true, false, false, true, false, A::Save},
        {'S', true, false, true, false, true, false, A::Save},
        {'O', true, false, false, false, true, false, A::Open},
        {'O', true, true, false, false, true, true, A::Swallow},
        {'O', true, true, false, false, true, false, A::Open},
        {'N', true, false, false, false, true, true, A::NewChat},
        {'N', true, true, false, false, true, false, A::NewWindow},
        {'W', true, false, false, true, true, false, A::Pass},
        {WXK_RETURN, false, true, false, true, true, false, A::InsertNewline},
        {WXK_RETURN, false, true, false, false, true, false, A::Pass},
        {WXK_RETURN, false, false, false, true, true, false, A::Pass},
        {WXK_RETURN, true, true, false, true, true, false, A::Pass},
        {'S', false, false, false, true, true, false, A::Pass},
    };
    // Copied field by field, so the order of members in KeyPress does not matter to the table.
    for (const Case& c : cases) {
        fr::KeyPress key;
        key.keyCode = c.key;
        key.cmd = c.cmd;
        key.shift = c.shift;
        key.alt = c.alt;
        key.composerFocused = c.focused;
        key.composerEditable = c.editable;
        key.busy = c.busy;
        EXPECT_EQ(fr::DecideKey(key), c.action) << c.key << " cmd " << c.cmd << " shift " << c.shift << " alt "
                                                << c.alt << " busy " << c.busy;
    }
}
