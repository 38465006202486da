// The model scan: loose files and bundled model folders, display names and their order.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "server/gguf_probe.h"
#include "server/model_files.h"
#include "server/server_manager.h"
#include "tests/server/server_test_support.h"
#include "tests/support/fault_injection.h"
#include "tests/support/test_env.h"

namespace {

class ModelScanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vt_server_test::UseTestFolders();
        models = ServerManager::GetModelsDir();
    }
    void Touch(const std::string& relative) { ASSERT_TRUE(vt_test::WriteFile(models + "/" + relative, "GGUF")); }

    std::string models;
};

}  // namespace

TEST_F(ModelScanTest, BundledFoldersAndLooseFiles)
{
    Touch("Qwen3-8B/Qwen3-8B-Q4_K_M.gguf");
    Touch("Qwen3-8B/mmproj-Qwen3-8B-f16.gguf");
    Touch("Gemma/gemma-Q4.gguf");
    Touch("Gemma/gemma-draft-Q8.gguf");  // a draft is neither listed nor counted
    Touch("Two/a.gguf");
    Touch("Two/b.gguf");                 // two models: the folder gives nothing
    Touch("Empty/readme.txt");
    Touch(".Hidden/hidden.gguf");
    Touch("Loose-Draft-1B.gguf");        // loose drafts are models
    Touch("loose-MMPROJ-f16.gguf");      // loose projectors are not
    Touch("UPPER.GGUF");
    Touch(".secret.gguf");

    const auto entries = ServerManager::ScanModels();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].display_name, "Gemma");
    EXPECT_EQ(entries[0].path, models + "/Gemma/gemma-Q4.gguf");
    EXPECT_EQ(entries[0].mmproj_path, "");
    EXPECT_EQ(entries[1].display_name, "Loose-Draft-1B");
    EXPECT_FALSE(entries[1].is_bundle);
    EXPECT_EQ(entries[1].bundle_dir, "");
    EXPECT_EQ(entries[2].display_name, "Qwen3-8B");
    EXPECT_EQ(entries[2].path, models + "/Qwen3-8B/Qwen3-8B-Q4_K_M.gguf");
    EXPECT_EQ(entries[2].mmproj_path, models + "/Qwen3-8B/mmproj-Qwen3-8B-f16.gguf");
    EXPECT_EQ(entries[2].bundle_dir, models + "/Qwen3-8B");
    EXPECT_TRUE(entries[2].is_bundle);
    EXPECT_EQ(ServerManager::ScanModelPaths(),
              (std::vector<std::string>{entries[0].path, entries[1].path, entries[2].path}));
}

// Only files that start with the GGUF magic are models: a text file or a broken download with
// the right name is never offered (nor chosen at first start).
TEST_F(ModelScanTest, FilesWithoutTheGgufMagicAreLeftOut)
{
    Touch("good.gguf");
    ASSERT_TRUE(vt_test::WriteFile(models + "/notes.gguf", "hello world\n"));
    ASSERT_TRUE(vt_test::WriteFile(models + "/empty.gguf", ""));
    ASSERT_TRUE(vt_test::WriteFile(models + "/Broken/broken.gguf", "GGU"));
    Touch("Mixed/real.gguf");
    ASSERT_TRUE(vt_test::WriteFile(models + "/Mixed/partial.gguf", "<html>"));
    EXPECT_EQ(ServerManager::ScanModelPaths(),
              (std::vector<std::string>{models + "/Mixed/real.gguf", models + "/good.gguf"}));
}

// A pipe under a model's name (loose or in a folder) is no model, and the scan never waits on it;
// nor does the metadata walk that runs before a start.
TEST_F(ModelScanTest, APipeNamedLikeAModelIsLeftOutWithoutWaiting)
{
    Touch("good.gguf");
    ASSERT_EQ(::mkfifo((models + "/pipe.gguf").c_str(), 0600), 0);
    Touch("Piped/readme.txt");
    ASSERT_EQ(::mkfifo((models + "/Piped/pipe.gguf").c_str(), 0600), 0);
    EXPECT_EQ(vt_test::ExitCodeInChild(10, [&] {
                  const bool listed = ServerManager::ScanModelPaths() == std::vector<std::string>{models + "/good.gguf"};
                  return listed && GgufNextnPredictLayers(models + "/pipe.gguf") == 0 ? 0 : 1;
              }),
              0);
}

TEST_F(ModelScanTest, SortIsByteOrder)
{
    for (const char* name : {"beta.gguf", "Zeta.gguf", "alpha.gguf"})
        Touch(name);
    std::vector<std::string> names;
    for (const auto& e : ServerManager::ScanModels())
        names.push_back(e.display_name);
    EXPECT_EQ(names, (std::vector<std::string>{"Zeta", "alpha", "beta"}));
}

TEST_F(ModelScanTest, OverrideListsOnlyLooseFiles)
{
    const std::string chosen = vt_test::MakeTempDir("chosen");
    ASSERT_TRUE(vt_test::WriteFile(chosen + "/Sub/inner.gguf", "GGUF"));
    ASSERT_TRUE(vt_test::WriteFile(chosen + "/top.gguf", "GGUF"));
    ServerManager::SetModelsDirOverride(chosen);
    EXPECT_EQ(ServerManager::ScanModelPaths(), (std::vector<std::string>{chosen + "/top.gguf"}));
    // A model in a direct sub-folder of the override still shows its folder's name.
    EXPECT_EQ(ServerManager::ModelDisplayName(chosen + "/Sub/inner.gguf"), "Sub");
}

TEST_F(ModelScanTest, MissingFolderGivesNothing)
{
    EXPECT_TRUE(ServerManager::ScanModels().empty());
    EXPECT_TRUE(ServerManager::ScanModelPaths().empty());
}

TEST_F(ModelScanTest, DisplayNames)
{
    ServerManager::EnsureDataDirs();
    const struct {
        std::string path, name;
    } cases[] = {
        {"", ""},
        {"/m/Llama-3.Q4_K_M.gguf", "Llama-3.Q4_K_M"},
        {models + "/Gemma/gemma-3-4b-it.gguf", "Gemma"},
        {models + "/Gemma/GEMMA.GGUF", "Gemma"},  // the extension test ignores case
        {models + "/loose.gguf", "loose"},         // the models folder itself is no bundle
        {"/a/b/model.bin", "model.bin"},
        {"C:\\x\\y.bin", "y.bin"},
        {"/a/b/", "/a/b/"},
        {"plainname", "plainname"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ServerManager::ModelDisplayName(c.path), c.name) << c.path;
}

TEST(ModelFiles, NameClassesAndFolders)
{
    vt_server_test::UseTestFolders();
    EXPECT_TRUE(model_files::IsMmprojFilename("x-MMPROJ-f16.gguf"));
    EXPECT_TRUE(model_files::IsDraftFilename("Qwen-DRAFT.gguf"));
    EXPECT_FALSE(model_files::IsDraftFilename("qwen.gguf"));
    EXPECT_EQ(model_files::ModelFolderForGgufPath("/a/b/c.gguf"), "/a/b");
    EXPECT_EQ(model_files::ModelFolderForGgufPath("c.gguf"), "");
    const std::string models = ServerManager::GetModelsDir();
    EXPECT_TRUE(model_files::IsBundledModelFolder(models + "/X"));
    EXPECT_FALSE(model_files::IsBundledModelFolder(models));
    EXPECT_FALSE(model_files::IsBundledModelFolder(models + "/X/Y"));
    EXPECT_FALSE(model_files::IsBundledModelFolder(""));
}
