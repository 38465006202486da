// Where link downloads go: model folders, numbered folders, loose files, existing copies and
// the companion question's options, on small temporary trees.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "models/link_destinations.h"
#include "tests/support/test_env.h"

namespace {

// Uses stat, which follows symbolic links, so a link to nothing counts as absent, as does a path
// that cannot be reached.
bool Exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// gtest builds a new fixture object for each test, so every test starts from its own models
// folder.
class LinkDestinations : public ::testing::Test {
protected:
    void SetUp() override { models = vt_test::MakeTempDir("models"); }
    // Nested names need no mkdir first, since the write creates the parent folders. ASSERT_TRUE
    // returns from this helper alone, so after a failed write the test itself runs on.
    void Touch(const std::string& relative) { ASSERT_TRUE(vt_test::WriteFile(models + "/" + relative, "GGUF")); }
    // Sets bundle_dir and is_bundle next to the path, which is what makes the entry a model with
    // its own folder; Loose leaves both at their defaults.
    ServerManager::ModelEntry Bundle(const std::string& folder, const std::string& file)
    {
        Touch(folder + "/" + file);
        ServerManager::ModelEntry e;
        e.path = models + "/" + folder + "/" + file;
        e.bundle_dir = models + "/" + folder;
        e.display_name = folder;
        e.is_bundle = true;
        return e;
    }
    ServerManager::ModelEntry Loose(const std::string& file)
    {
        Touch(file);
        ServerManager::ModelEntry e;
        e.path = models + "/" + file;
        e.display_name = file;
        return e;
    }

    std::string models;
};

TEST_F(LinkDestinations, ModelFolders)
{
    const std::string name = "Qwen-7B.gguf";
    // Nothing exists yet, so the folder takes the file name without its extension.
    EXPECT_EQ(ChooseLinkDestPath(models, name, false), models + "/Qwen-7B/Qwen-7B.gguf");

    // The capital extension still counts as a model file, so the unnumbered folder is taken.
    Touch("Qwen-7B/other-Q4.GGUF");  // another model holds the name
    Touch("Qwen-7B (2)");            // a plain file of the folder's name
    // A projector and a text file do not make a folder taken, so this one is reused: the plain
    // name holds a model, (2) is not a folder, (3) is the first that fits.
    Touch("Qwen-7B (3)/mmproj-Qwen.gguf");
    Touch("Qwen-7B (3)/README.md");
    EXPECT_EQ(ChooseLinkDestPath(models, name, false), models + "/Qwen-7B (3)/Qwen-7B.gguf");

    // Override or companion file: loose, nothing examined.
    EXPECT_EQ(ChooseLinkDestPath(models, name, true), models + "/Qwen-7B.gguf");
    // The override flag is false here; the mmproj name alone keeps the file loose.
    EXPECT_EQ(ChooseLinkDestPath(models, "mmproj-Qwen-7B.gguf", false), models + "/mmproj-Qwen-7B.gguf");
}

TEST_F(LinkDestinations, NinetyNineTakenFoldersGiveALooseFile)
{
    // The wanted file itself occupies the first folder, which counts as taken like a folder with
    // some other model.
    Touch("m/m.gguf");
    // Numbers 2 to 99 plus the unnumbered folder make 99 taken names. Plain files are enough to
    // block them.
    for (int n = 2; n <= 99; ++n)
        Touch("m (" + std::to_string(n) + ")");
    // The search ends at 99, so the result is the loose path and not "m (100)".
    EXPECT_EQ(ChooseLinkDestPath(models, "m.gguf", false), models + "/m.gguf");
    ::unlink((models + "/m (99)").c_str());
    // With the last name free again it is chosen, which shows that 99 itself is within the search.
    EXPECT_EQ(ChooseLinkDestPath(models, "m.gguf", false), models + "/m (99)/m.gguf");
}

TEST_F(LinkDestinations, ExistingCopies)
{
    using model_links::FindExistingCopy;
    EXPECT_EQ(FindExistingCopy(models, "m.gguf", false, false), "");
    // The file name matches exactly, but folders starting with a dot are not searched.
    Touch(".hidden/m.gguf");
    Touch("Other/other.gguf");
    EXPECT_EQ(FindExistingCopy(models, "m.gguf", false, false), "");
    Touch("Mine/m.gguf");
    EXPECT_EQ(FindExistingCopy(models, "m.gguf", false, false), models + "/Mine/m.gguf");
    // With an override, and for companion files, only the loose file counts.
    EXPECT_EQ(FindExistingCopy(models, "m.gguf", false, true), "");
    Touch("Mine/mmproj-m.gguf");
    // The copy in Mine is passed over because the third argument marks a companion file.
    EXPECT_EQ(FindExistingCopy(models, "mmproj-m.gguf", true, false), "");
    Touch("m.gguf");
    EXPECT_EQ(FindExistingCopy(models, "m.gguf", false, true), models + "/m.gguf");
    // Both the loose file and Mine/m.gguf exist now, and the loose one wins.
    EXPECT_EQ(FindExistingCopy(models, "m.gguf", false, false), models + "/m.gguf");
    EXPECT_EQ(FindExistingCopy(models + "/missing", "m.gguf", false, false), "");
}

TEST_F(LinkDestinations, BundleLabelsAndEmptyFolders)
{
    EXPECT_EQ(BundleLabelFor(models, models + "/m.gguf"), "");
    // A trailing slash on the models folder must not turn a loose file into one with a label.
    EXPECT_EQ(BundleLabelFor(models + "/", models + "/m.gguf"), "");
    EXPECT_EQ(BundleLabelFor(models, models + "/Qwen 7B/m.gguf"), "Qwen 7B");
    EXPECT_EQ(BundleLabelFor(models, "m.gguf"), "");

    const std::string empty = models + "/empty";
    const std::string hidden = models + "/hidden";
    ASSERT_EQ(::mkdir(empty.c_str(), 0777), 0);
    // A dot file is enough to make the folder non-empty, so it has to survive the removal.
    Touch("hidden/.keep");
    RemoveFolderIfEmpty(empty);
    RemoveFolderIfEmpty(hidden);
    // A folder that does not exist and an empty path must both pass quietly.
    RemoveFolderIfEmpty(models + "/missing");
    RemoveFolderIfEmpty("");
    EXPECT_FALSE(Exists(empty));
    EXPECT_TRUE(Exists(hidden + "/.keep"));
}

TEST_F(LinkDestinations, CompanionOptionsPutTheSelectedModelFirst)
{
    const auto gemma = Bundle("Gemma", "gemma-Q4.gguf");
    const auto qwen = Bundle("Qwen", "qwen-Q4.gguf");
    Touch("Qwen/mmproj-qwen-f16.gguf");
    // The name differs from the link's by letter case alone.
    Touch("Gemma/MMPROJ-gemma-new.gguf");  // the same file as the link: no warning
    const auto loose = Loose("loose.gguf");

    // Qwen is last in the list but is the selected path, so it moves to the front. The loose model
    // gets no option of its own; it is what allows the final loose choice.
    const auto choices = model_links::CompanionOptions({gemma, loose, qwen}, models, "mmproj-gemma-new.gguf", qwen.path);
    EXPECT_EQ(choices.kind, "vision projector");
    EXPECT_EQ(choices.error, "");
    // An ASSERT, because the lines below index into the options.
    ASSERT_EQ(choices.options.size(), 3u);
    EXPECT_EQ(choices.options[0].title, "Qwen");
    EXPECT_EQ(choices.options[0].folder, models + "/Qwen");
    EXPECT_EQ(choices.options[0].modelPath, qwen.path);
    EXPECT_TRUE(choices.options[0].modelFolder);
    EXPECT_EQ(choices.options[0].detail,
              "Saved in the model's folder, Qwen. This folder already has a vision projector (mmproj-qwen-f16.gguf); "
              "with two, Vantorell uses neither until you delete one.");
    EXPECT_EQ(choices.options[1].title, "Gemma");
    EXPECT_EQ(choices.options[1].detail, "Saved in the model's folder, Gemma.");
    EXPECT_EQ(choices.options[2].title, "None of these: save it loose in the models folder");
    EXPECT_EQ(choices.options[2].folder, models);
    // An empty path means the choice is tied to no model.
    EXPECT_EQ(choices.options[2].modelPath, "");
    EXPECT_FALSE(choices.options[2].modelFolder);
    EXPECT_EQ(choices.options[2].detail, "A loose projector pairs with a loose model whose file name matches.");

    // A draft has no loose choice; a projector in the folder is not a second draft.
    const auto drafts = model_links::CompanionOptions({gemma, loose, qwen}, models, "qwen-draft.gguf", "");
    EXPECT_EQ(drafts.kind, "draft model");
    ASSERT_EQ(drafts.options.size(), 2u);
    EXPECT_EQ(drafts.options[0].title, "Gemma");
    // Qwen's folder holds a projector, yet the detail has no warning, because the link is a draft.
    EXPECT_EQ(drafts.options[1].detail, "Saved in the model's folder, Qwen.");
}

TEST_F(LinkDestinations, CompanionWithoutAFittingModel)
{
    // A loose model has no folder to save a draft into, so the options stay empty and the error
    // explains what to do first.
    const auto loose = Loose("loose.gguf");
    const auto draft = model_links::CompanionOptions({loose}, models, "x-draft.gguf", "");
    EXPECT_TRUE(draft.options.empty());
    EXPECT_EQ(draft.error, "Download the model first, then paste its draft model link. Vantorell saves a draft model "
                           "in its model's folder so the two load together.");
    const auto projector = model_links::CompanionOptions({}, models, "mmproj-x.gguf", "");
    EXPECT_EQ(projector.error, "Download the model first, then paste its vision projector link. Vantorell saves a "
                               "vision projector in its model's folder so the two load together.");
    // With a loose model a projector can still go loose.
    EXPECT_EQ(model_links::CompanionOptions({loose}, models, "mmproj-x.gguf", "").options.size(), 1u);
}

}  // namespace
