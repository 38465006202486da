// Names derived from a conversation: the window title and the default file names of the save and
// export dialogs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conversation/chat_history.h"
#include "conversations/conversation_names.h"
#include "tests/support/chat_history_test_access.h"

// Builds small conversations in memory and compares the exact text derived from them. The window
// title joins an optional bracketed project, the conversation title and the program name, and
// falls back to the program name when there is no usable title. The file-name checks pass plain
// strings, since those names need no history. Limits are counted in bytes, so several inputs put a
// two-byte character across a cut to show that it is dropped whole.
TEST(ConversationNames, WindowTitle)
{
    const std::string e = "\xC3\xA9";  // two bytes
    // 36 + 2 + 5 = 43 bytes, which is over the 40-byte limit. Keeping 37 would leave half of the
    // two-byte character, so the cut moves back to 36.
    std::string splitAt38 = std::string(36, 'a') + e + "bbbbb";  // byte 37 starts "é", byte 38 inside it
    struct Case {
        const char* name;
        std::string title;
        bool messages;
        std::string project;
        std::string expected;
    };
    // Each limit is tested on both sides. A cut title is 37 bytes plus three dots, 40 again, and a
    // cut project is 25 plus three, 28 again.
    const std::vector<Case> cases = {
        {"empty chat", "", false, "", "Vantorell"},
        {"empty chat with a project", "", false, "Proj", "[Proj] Vantorell"},
        {"40 bytes whole", std::string(40, 'x'), true, "", std::string(40, 'x') + " - Vantorell"},
        {"41 bytes cut to 37", std::string(41, 'x'), true, "", std::string(37, 'x') + "... - Vantorell"},
        {"cut on a character boundary", splitAt38, true, "", std::string(36, 'a') + "... - Vantorell"},
        {"untitled", "Untitled conversation", true, "", "Vantorell"},
        {"project of 28 bytes whole", "T", true, std::string(28, 'p'), "[" + std::string(28, 'p') + "] T - Vantorell"},
        {"project of 29 bytes cut", "T", true, std::string(29, 'p'), "[" + std::string(25, 'p') + "...] T - Vantorell"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChatHistory history;
        if (c.messages)
            history.AddUserMessage("hello there", "", {});
        // Set after the message is added, so the title under test is the case's own.
        ChatHistoryTestAccess::Settings(history).title = c.title;
        if (!c.project.empty())
            history.SetProject("p1", c.project, "/projects/p1");
        EXPECT_EQ(ConversationWindowTitle(history), c.expected);
    }
    // No title is set here, so the window title must agree with GenerateTitle whatever wording
    // that returns.
    ChatHistory generated;
    generated.AddUserMessage("What is the capital of France", "", {});
    EXPECT_EQ(ConversationWindowTitle(generated), generated.GenerateTitle() + " - Vantorell");
}

TEST(ConversationNames, DialogFileNames)
{
    EXPECT_EQ(SaveDialogDefaultName("a/b\\c:d?e*f\"g<h>i|j k"), "a_b_c_d_e_f_g_h_i_j k.json");

    // 79 + 2 + 4 = 85 bytes; a cut at 80 would split the two-byte character, so 79 remain.
    std::string longTitle = std::string(79, 'x') + "\xC3\xA9" + "tail";  // byte 81 inside "é"
    std::string spaceAt80 = std::string(79, 'x') + " yyyy";
    struct Case {
        const char* name;
        std::string title;
        bool metrics;
        std::string expected;
    };
    // Trimming comes before the cut: the 80th byte of spaceAt80 is a space and it survives. The
    // metrics suffix is added to the cleaned name.
    const std::vector<Case> cases = {
        {"separators and trimming", "  a/b:c..", false, "a_b_c.md"},
        {"with metrics", "  a/b:c..", true, "a_b_c (metrics).md"},
        {"only spaces and dots", " . . ", false, "conversation.md"},
        {"empty", "", false, "conversation.md"},
        {"control bytes", "a\tb\nc", false, "a_b_c.md"},
        {"cut before a split character", longTitle, false, std::string(79, 'x') + ".md"},
        {"a cut ending in a space keeps it", spaceAt80, false, std::string(79, 'x') + " .md"},
        {"bytes above 0x7f stay", "caf\xC3\xA9", false, "caf\xC3\xA9.md"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExportDefaultFileName(c.title, c.metrics), c.expected);
    }
}
