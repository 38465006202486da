// The registry of open conversations and session grants: path normal form, owners, and the
// trust and write roots kept by conversation path.
#include <gtest/gtest.h>

#include <wx/utils.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "conversations/conversation_registry.h"
#include "tests/support/test_env.h"

namespace {

// Distinct window identities; the registry never dereferences them.
wxWindow* const kA = reinterpret_cast<wxWindow*>(0x1000);
wxWindow* const kB = reinterpret_cast<wxWindow*>(0x2000);

// Gives an empty string when getcwd fails, for example when the folder's path does not fit the
// buffer.
std::string Cwd()
{
    char buffer[4096];
    return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

}  // namespace

// Each pair of spellings is checked twice, as normalized strings and through an owner lookup, so
// the registry has to apply the same normal form when it stores a path and when it searches for
// one.
TEST(ConversationRegistry, NormalFormNamesTheSameConversation)
{
    const std::string home = wxGetHomeDir().utf8_string();
    struct Case {
        const char* name;
        std::string a, b;
        bool same;
    };
    const std::vector<Case> cases = {
        {"tilde and dot-dot", "~/x/../Chats/c.json", home + "/Chats/c.json", true},
        {"relative against the working folder", "rel/c.json", Cwd() + "/rel/c.json", true},
        {"dot component", "/t/./a/c.json", "/t/a/c.json", true},
        {"letter case differs", "/t/A.json", "/t/a.json", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ConversationRegistry::Normalize(c.a) == ConversationRegistry::Normalize(c.b), c.same);
        // A new registry for each case keeps an owner recorded by an earlier case from answering.
        ConversationRegistry registry;
        registry.SetCurrent(kA, c.a);
        // kB is the excluded window here, so kA can be found. When the paths differ the lookup
        // gives null, which is not kA.
        EXPECT_EQ(registry.OwnerOf(c.b, kB) == kA, c.same);
    }
    // An empty path stays empty and is not resolved to the working folder.
    EXPECT_EQ(ConversationRegistry::Normalize(""), "");
}

TEST(ConversationRegistry, OwnerOfSkipsTheExcludedWindowAndEmptyPaths)
{
    ConversationRegistry registry;
    registry.SetCurrent(nullptr, "/t/a.json");  // no window: nothing recorded
    EXPECT_EQ(registry.OwnerOf("/t/a.json", nullptr), nullptr);

    registry.SetCurrent(kA, "");
    // A window with an unsaved chat is still registered, although no path leads to it.
    EXPECT_TRUE(registry.Has(kA));
    EXPECT_EQ(registry.OwnerOf("", nullptr), nullptr);  // a new chat owns no path

    registry.SetCurrent(kA, "/t/a.json");
    // The asking window is left out, so it does not find itself as the owner of its own file.
    EXPECT_EQ(registry.OwnerOf("/t/a.json", kA), nullptr);
    EXPECT_EQ(registry.OwnerOf("/t/a.json", kB), kA);
    registry.SetCurrent(kA, "/t/b.json");  // overwritten, not added
    EXPECT_EQ(registry.OwnerOf("/t/a.json", nullptr), nullptr);
    // Removing the window also releases the path it held last.
    registry.Remove(kA);
    EXPECT_EQ(registry.OwnerOf("/t/b.json", nullptr), nullptr);
}

TEST(ConversationRegistry, TrustAndWriteRootsByNormalForm)
{
    ConversationRegistry registry;
    // Unsaved chats all have the empty path, so a grant stored under it would be shared between
    // them.
    registry.RememberSessionTrust("");
    EXPECT_FALSE(registry.HasSessionTrust(""));
    registry.RememberSessionTrust("/t/x/../a.json");
    EXPECT_TRUE(registry.HasSessionTrust("/t/a.json"));

    // A write root needs both a conversation and a folder; with either one empty nothing is
    // stored.
    registry.RememberSessionWriteRoot("", "/w");
    registry.RememberSessionWriteRoot("/t/a.json", "");
    EXPECT_TRUE(registry.SessionWriteRoots("").empty());
    EXPECT_TRUE(registry.SessionWriteRoots("/t/a.json").empty());

    registry.RememberSessionWriteRoot("/t/a.json", "/w/./out");
    registry.RememberSessionWriteRoot("/t/a.json", "/w/out");  // same normal form: kept once, first form
    registry.RememberSessionWriteRoot("/t/a.json", "/w/other");
    // The roots come back in the order they were added, and the lookup path is normalized too.
    EXPECT_EQ(registry.SessionWriteRoots("/t/./a.json"), (std::vector<std::string>{"/w/./out", "/w/other"}));
    EXPECT_TRUE(registry.SessionWriteRoots("/t/never.json").empty());

    // Another conversation taking the file gets none of it; other paths keep theirs.
    registry.RememberSessionTrust("/t/b.json");
    // One call drops both kinds of grant for the path, the trust and the write roots.
    registry.ForgetGrants("/t/a.json");
    EXPECT_FALSE(registry.HasSessionTrust("/t/a.json"));
    EXPECT_TRUE(registry.SessionWriteRoots("/t/a.json").empty());
    EXPECT_TRUE(registry.HasSessionTrust("/t/b.json"));
}
