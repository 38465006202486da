// Settings against the stand-in llama-server: a new context length restarts the loaded local
// model with it.
#include <wx/checkbox.h>
#include <wx/choice.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "dialogs/gui/settings_dialog.h"
#include "tests/dialogs/gui/tick_click.h"
#include "tests/support/my_frame_test_access.h"
#include "tests/ui/main/gui/model_window_fixture.h"

namespace {

class SettingsServerTest : public vt_main_test::ModelWindowTest {
protected:
    void PrepareSettings() override
    {
        ModelWindowTest::PrepareSettings();
        // A fresh folder per test keeps one test's launches out of the next one's count.
        argvFile = vt_test::MakeTempDir("argv") + "/argv.jsonl";
        ::setenv("VT_STANDIN_ARGV_FILE", argvFile.c_str(), 1);
    }
    void TearDown() override
    {
        // The variable stays set until the base teardown is over.
        ModelWindowTest::TearDown();
        ::unsetenv("VT_STANDIN_ARGV_FILE");
    }
    // Reads the file anew on each call, so a wait can poll it; a file not there yet gives an empty
    // list.
    std::vector<std::string> Launches() const
    {
        std::vector<std::string> lines;
        std::ifstream in(argvFile);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    std::string argvFile;
};

TEST_F(SettingsServerTest, ContextChangeRestartsTheLoadedModelWithTheNewSize)
{
    const std::string model = Model("small");
    MyFrame* f = OpenLater();
    LoadAndWait(model);
    ASSERT_EQ(Launches().size(), 1u);
    EXPECT_NE(Launches()[0].find(R"("-c","8192")"), std::string::npos) << Launches()[0];

    modalAnswer = [](wxDialog& d) {
        auto* s = dynamic_cast<SettingsDialog*>(&d);
        if (!s)
            return int(wxID_CANCEL);
        s->Show();  // as the modal run would
        vt_test::ClickTick(s->ContextSlider(), 2);  // 16384
        s->KvCacheBox()->SetValue(true);
        s->MtpBox()->SetValue(false);
        s->ThemeList()->SetSelection(1);
        wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
        s->FindWindow(wxID_OK)->GetEventHandler()->ProcessEvent(click);
        return s->GetReturnCode();
    };
    f->ProcessCommand(wxID_PREFERENCES);
    EXPECT_TRUE(Shows(f, "Reloading with 16k context, q8 KV cache, MTP off..."));
    EXPECT_FALSE(Shows(f, "Local server settings will apply"));
    EXPECT_FALSE(Shows(f, "Theme changed"));
    // The count alone could be met before the new server is ready, and readiness alone by the old
    // one.
    ASSERT_TRUE(vt_test::PumpUntil([this] { return Launches().size() == 2 && service->IsReady(); }));
    EXPECT_NE(Launches()[1].find(R"("-c","16384")"), std::string::npos) << Launches()[1];
    EXPECT_EQ(service->Server().GetModelPath(), model);
}

}  // namespace

namespace {

TEST_F(SettingsServerTest, PickingAnotherModelClearsTheChatAndLoadsIt)
{
    const std::string first = Model("first");
    const std::string second = Model("second");
    MyFrame* f = OpenLater();
    LoadAndWait(first);
    Internals(f).chatHistory->AddUserMessage("said before the switch", "", {});
    Internals(f).chatDisplay->DisplaySystemMessage("said before the switch");
    modalAnswer = [second](wxDialog& d) {
        auto* s = dynamic_cast<SettingsDialog*>(&d);
        if (!s)
            return int(wxID_CANCEL);
        // The row is looked up by path, so the test does not depend on the list's order.
        const auto& paths = s->ModelListPaths();
        const auto at = std::find(paths.begin(), paths.end(), second);
        if (at == paths.end())
            return int(wxID_CANCEL);
        s->ModelList()->SetSelection(static_cast<int>(at - paths.begin()));
        wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
        s->FindWindow(wxID_OK)->GetEventHandler()->ProcessEvent(click);
        return s->GetReturnCode();
    };
    f->ProcessCommand(wxID_PREFERENCES);
    EXPECT_TRUE(Shows(f, "Loading second..."));
    EXPECT_FALSE(Shows(f, "said before the switch"));
    EXPECT_EQ(Internals(f).chatHistory->GetMessageCount(), 0u);
    // The path is checked too, since readiness alone could still mean the first model.
    ASSERT_TRUE(vt_test::PumpUntil([&] { return service->IsReady() && service->Server().GetModelPath() == second; }));
    EXPECT_EQ(Launches().size(), 2u);
}

}  // namespace
