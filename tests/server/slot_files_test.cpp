// KV-slot file names (digest vectors, name components, model fingerprint) and pruning.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <filesystem>

#include "server/slot_files.h"
#include "tests/server/server_test_support.h"
#include "tests/support/test_env.h"

using kv_slot_files::Digest;
using kv_slot_files::NameComponent;
using kv_slot_files::SlotCacheFilenameFor;

// Pins the cache-file names built from a model path and a conversation path, and the rule by which
// a slot folder is pruned. The naming tests compare against fixed strings, so a change to the
// digest or the name rules fails here before saved slots end up under names nobody looks for. The
// pruning tests fill a temporary folder with files of chosen ages, run the pruning and check both
// what is left and what was logged.
TEST(SlotFiles, DigestVectors)
{
    EXPECT_EQ(Digest(""), "14650fb0739d0383");
    EXPECT_EQ(Digest("abc"), "e16801510db89efd");
}

TEST(SlotFiles, NameOfMissingModelFile)
{
    EXPECT_EQ(SlotCacheFilenameFor("/m/a.gguf", "/c/chat_00000001.json"), "a__chat_00000001__ddf1150477cdb055.kvbin");
    // Backslashes count as slashes in the digest.
    const std::string backslashed = SlotCacheFilenameFor("\\m\\a.gguf", "/c/chat_00000001.json");
    // The 22 characters are the 16 digest digits plus the 6 of ".kvbin"; the readable part in
    // front is not checked for this path.
    EXPECT_EQ(backslashed.substr(backslashed.size() - 22), "ddf1150477cdb055.kvbin");
}

TEST(SlotFiles, NameComponents)
{
    // Only the last extension goes (a.b.json gives a.b). Replacement works per byte, so a two-byte
    // letter becomes two dashes, and the result stops at 32 characters: 26 letters plus 012345.
    const struct {
        const char* path;
        const char* component;
    } cases[] = {
        {"/x/model-7B-Q4_K_M.gguf", "model-7B-Q4_K_M"},
        {"/x/my model.gguf", "my-model"},
        {"/x/\xc3\xa9t\xc3\xa9.gguf", "--t--"},
        {"/x/abcdefghijklmnopqrstuvwxyz0123456789.gguf", "abcdefghijklmnopqrstuvwxyz012345"},
        {"/c/noextension", "noextension"},
        {"/c/a.b.json", "a.b"},
        {"/c/.hidden", ".hidden"},
        {"plain.json", "plain"},
        {"/c/", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NameComponent(c.path), c.component) << c.path;
}

TEST(SlotFiles, EmptyInputsOrComponentsGiveNoName)
{
    EXPECT_EQ(SlotCacheFilenameFor("", "/c/chat.json"), "");
    EXPECT_EQ(SlotCacheFilenameFor("/m/a.gguf", ""), "");
    // A path ending in a slash has an empty component, and one empty component is enough to give
    // no name at all.
    EXPECT_EQ(SlotCacheFilenameFor("/m/a.gguf", "/c/"), "");
    EXPECT_EQ(SlotCacheFilenameFor("/m/", "/c/chat.json"), "");
}

TEST(SlotFiles, ReplacedModelFileGetsNewName)
{
    const std::string model = vt_test::MakeTempDir("models") + "/m.gguf";
    ASSERT_TRUE(vt_test::WriteFile(model, "GGUF one"));
    const std::string first = SlotCacheFilenameFor(model, "/c/chat.json");
    EXPECT_NE(first, SlotCacheFilenameFor("/nowhere/m.gguf", "/c/chat.json"));  // the fingerprint counts
    EXPECT_EQ(first, SlotCacheFilenameFor(model, "/c/chat.json"));
    // The new text has 19 bytes against 8, so the two files differ in size even when both writes
    // fall within the same clock tick.
    ASSERT_TRUE(vt_test::WriteFile(model, "GGUF, a longer file"));
    EXPECT_NE(first, SlotCacheFilenameFor(model, "/c/chat.json"));
    EXPECT_EQ(first.substr(0, 9), "m__chat__");
}

namespace {

// The time is set after the write because writing would move it to now. A failed ASSERT leaves
// only this helper, not the calling test.
void WriteAged(const std::string& path, time_t seconds)
{
    ASSERT_TRUE(vt_test::WriteFile(path, "slot"));
    const utimbuf times{seconds, seconds};
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

}  // namespace

TEST(SlotFiles, PruningKeepsTheFiveNewestWithNameTieBreak)
{
    vt_server_test::CapturedLog log;
    const std::string dir = vt_test::MakeTempDir("kvslots");
    // Eight slot files; b and a share the oldest time, so a goes first, then b, then c.
    WriteAged(dir + "/b.kvbin", 1000);
    WriteAged(dir + "/a.kvbin", 1000);
    WriteAged(dir + "/c.kvbin", 1001);
    for (int i = 0; i < 5; ++i)
        WriteAged(dir + "/new" + std::to_string(i) + ".kvbin", 2000 + i);
    // Time 10 is older than every slot file, so these two would be the first to go if they were
    // counted.
    WriteAged(dir + "/old.txt", 10);      // not a slot file
    WriteAged(dir + "/.old.kvbin", 10);   // hidden
    std::filesystem::create_directory(dir + "/folder.kvbin");

    kv_slot_files::PruneFolder(dir, log.logger);

    for (const char* gone : {"a", "b", "c"})
        EXPECT_FALSE(std::filesystem::exists(dir + "/" + gone + ".kvbin")) << gone;
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(std::filesystem::exists(dir + "/new" + std::to_string(i) + ".kvbin"));
    EXPECT_TRUE(std::filesystem::exists(dir + "/old.txt"));
    EXPECT_TRUE(std::filesystem::exists(dir + "/.old.kvbin"));
    EXPECT_TRUE(std::filesystem::is_directory(dir + "/folder.kvbin"));
    // The line order shows the deletion order. b was created before a, so only the name tie-break
    // can put a first.
    EXPECT_EQ(log.channel->Lines(), (std::vector<std::string>{"kvslot: pruned \"a.kvbin\"", "kvslot: pruned \"b.kvbin\"",
                                                               "kvslot: pruned \"c.kvbin\""}));
}

TEST(SlotFiles, PruningLeavesFiveOrFewerAndMissingFoldersAlone)
{
    vt_server_test::CapturedLog log;
    const std::string dir = vt_test::MakeTempDir("kvslots");
    for (int i = 0; i < 5; ++i)
        WriteAged(dir + "/f" + std::to_string(i) + ".kvbin", 100 + i);
    kv_slot_files::PruneFolder(dir, log.logger);
    kv_slot_files::PruneFolder(dir + "/missing", log.logger);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 5);
    EXPECT_TRUE(log.channel->Lines().empty());
}
