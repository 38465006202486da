// Pairing a model with its vision projector: token scores, ties, generic projectors, bundles.
#include <gtest/gtest.h>

#include "server/model_files.h"
#include "server/server_manager.h"
#include "tests/server/server_test_support.h"
#include "tests/support/test_env.h"

namespace {

// Checks how a model file is paired with its vision projector, by file name in the models folder
// and by presence alone in a bundle folder. Each test creates small projector files, asks for a
// match, then compares the returned path and the log lines, which give the score and the reason.
// An empty path means no projector. The fixture's log gathers lines over the whole test, so exact
// comparisons of all lines come after a single match.
class MmprojTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vt_server_test::UseTestFolders();
        models = ServerManager::GetModelsDir();
    }
    // Returns the path joined just as the expected results and log texts spell it, so tests can
    // compare strings directly.
    std::string Touch(const std::string& relative)
    {
        EXPECT_TRUE(vt_test::WriteFile(models + "/" + relative, "GGUF"));
        return models + "/" + relative;
    }
    std::string Match(const std::string& modelName)
    {
        // The model file itself is not created by the tests that match by name: its name alone
        // supplies the tokens.
        return ServerManager::FindMatchingMmproj(models + "/" + modelName, log.logger);
    }

    std::string models;
    vt_server_test::CapturedLog log;
};

const char kQwen[] = "Qwen2.5-VL-7B-Instruct-Q4_K_M.gguf";
const char kGemma[] = "gemma-3-4b-it-Q4_K_M.gguf";

}  // namespace

TEST(MmprojTokens, NoiseAndSeparators)
{
    using V = std::vector<std::string>;
    // Tokens come back lower-cased and sorted, split at dots as well as dashes and underscores:
    // "Qwen2.5" gives "qwen2" and "5", while "Instruct" and the pieces of "Q4_K_M" are dropped as
    // noise.
    EXPECT_EQ(model_files::TokeniseFilename(kQwen), (V{"5", "7b", "qwen2", "vl"}));
    EXPECT_EQ(model_files::TokeniseFilename(kGemma), (V{"3", "4b", "gemma"}));
    // Of "Q8_0" only "q8" is noise; the "0" stays as a token.
    EXPECT_EQ(model_files::TokeniseFilename("Llama-3.2-3B-Instruct-Q8_0.gguf"), (V{"0", "2", "3", "3b", "llama"}));
    EXPECT_EQ(model_files::TokeniseFilename("/dir/a--b__c..d.gguf"), (V{"a", "b", "c", "d"}));
    EXPECT_EQ(model_files::TokeniseFilename("mmproj-F16.gguf"), V{});
}

TEST_F(MmprojTest, FullMatchLogsItsScore)
{
    const std::string proj = Touch("mmproj-Qwen2.5-VL-7B-Instruct-f16.gguf");
    EXPECT_EQ(Match(kQwen), proj);
    // The score is the number of shared tokens over the model's own token count, here 5, 7b, qwen2
    // and vl.
    EXPECT_EQ(log.channel->Lines(), std::vector<std::string>{"mmproj: matched \"" + proj + "\" (score 4/4)"});
}

TEST_F(MmprojTest, BestOfSeveralAndTheSkippedOnes)
{
    const std::string gemma = Touch("mmproj-gemma-3-4b-f16.gguf");
    const std::string qwen = Touch("mmproj-Qwen2.5-VL-7B-Instruct-f16.gguf");
    EXPECT_EQ(Match(kGemma), gemma);
    EXPECT_TRUE(log.channel->Has("mmproj: matched \"" + gemma + "\" (score 3/3)"));
    EXPECT_TRUE(log.channel->Has("mmproj:   skipped \"" + qwen + "\" (score 0)"));
    EXPECT_FALSE(log.channel->Has("AMBIGUOUS"));
}

TEST_F(MmprojTest, TieGoesToTheAlphabeticallyFirstAndIsLogged)
{
    // Both names share only "gemma" with the model's three tokens, hence 1/3. Byte order would put
    // "B" before "a", so the expected winner shows that the tie-break ignores case.
    const std::string b = Touch("mmproj-gemma-B.gguf");
    const std::string a = Touch("mmproj-gemma-a.gguf");
    EXPECT_EQ(Match(kGemma), a);
    const auto lines = log.channel->Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "mmproj: matched \"" + a + "\" (score 1/3) [AMBIGUOUS: 2 files tied at score 1, picked "
                        "alphabetically \xE2\x80\x94 consider renaming for clarity]");
    EXPECT_TRUE(log.channel->Has("mmproj:   skipped \"" + b + "\" (score 1)"));
}

TEST_F(MmprojTest, SoleProjectors)
{
    const std::string generic = Touch("mmproj-F16.gguf");
    EXPECT_EQ(Match(kQwen), generic);
    EXPECT_TRUE(log.channel->Has("mmproj: using generic sole projector \"" + generic +
                                 "\" (no model-identity tokens after noise stripping)"));
    // The generic file has to go first, so that the next one is again the sole projector.
    ASSERT_EQ(::unlink(generic.c_str()), 0);

    // "model" is not a noise word, so this name has an identity that shares nothing with the model
    // and is refused, unlike a name with no tokens left.
    const std::string named = Touch("mmproj-model-f16.gguf");
    EXPECT_EQ(Match(kQwen), "");
    EXPECT_TRUE(log.channel->Has("mmproj: sole projector \"" + named + "\" has model-identity tokens but zero overlap"));
}

TEST_F(MmprojTest, NothingMatchesAmongSeveral)
{
    Touch("mmproj-F16.gguf");
    Touch("mmproj-BF16.gguf");
    // It would share 5, qwen2 and vl with the model if it were considered, so the empty result and
    // the count of 2 both depend on its being left out.
    Touch("MMPROJ-Qwen2.5-VL.gguf");  // capitals: not a candidate
    EXPECT_EQ(Match(kQwen), "");
    EXPECT_EQ(log.channel->Lines(), std::vector<std::string>{"mmproj: 2 projector file(s) found but none matched model "
                                                             "tokens \xE2\x80\x94 skipping"});
    EXPECT_EQ(ServerManager::FindMatchingMmproj(models + "/" + kQwen, nullptr), "");
}

TEST_F(MmprojTest, BundleNeedsExactlyOneProjector)
{
    const std::string dir = models + "/Pair";
    Touch("Pair/model.gguf");
    EXPECT_EQ(model_files::ResolveBundleMmproj(dir, log.logger), "");
    EXPECT_TRUE(log.channel->Has("mmproj: no projector in bundle \"" + dir + "\" \xE2\x80\x94 launching text-only"));

    // The name shares no token with the model file: in a bundle, being the only projector is
    // enough.
    const std::string b = Touch("Pair/b-mmproj.gguf");
    EXPECT_EQ(model_files::ResolveBundleMmproj(dir, log.logger), b);
    EXPECT_TRUE(log.channel->Has("mmproj: bundled pair \"" + b + "\""));

    const std::string a = Touch("Pair/A-mmproj.gguf");
    // A new log keeps the lines of the two earlier calls out, so the entries can be checked by
    // index.
    vt_server_test::CapturedLog fresh;
    // Two projectors give none at all, where matching by name would settle a tie alphabetically.
    EXPECT_EQ(model_files::ResolveBundleMmproj(dir, fresh.logger), "");
    const auto entries = fresh.channel->Entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].first, Poco::Message::PRIO_WARNING);
    EXPECT_EQ(entries[0].second, "mmproj: multiple projector files found in bundle \"" + dir +
                                     "\"; skipping projector pairing until only one remains");
    EXPECT_EQ(entries[1].second, "mmproj:   candidate \"" + a + "\"");
    EXPECT_EQ(entries[2].second, "mmproj:   candidate \"" + b + "\"");
}
