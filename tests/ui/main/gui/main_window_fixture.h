// A main window on temporary folders: the application's services come from the fixture (its own
// settings, model service and conversation registry), every modal answers through a hook, and
// the window's handlers report themselves to a list the test reads.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/uiaction.h>

#include <cstdlib>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/base/gui/os_services.h"
#include "app/base/gui/themed_dialogs.h"
#include "app/base/user_folders.h"
#include "conversation/chat_history.h"
#include "conversations/conversation_registry.h"
#include "conversations/gui/conversation_controller.h"
#include "conversations/gui/conversation_sidebar.h"
#include "conversations/gui/sidebar_list_window.h"
#include "inference/chat_client.h"
#include "server/gui/model_switcher.h"
#include "ui/main/gui/activity_strip.h"
#include "ui/transcript/gui/chat_display.h"
#include "ui/transcript/gui/chat_display_ctrl.h"
#include "server/model_service.h"
#include "server/server_manager.h"
#include "tests/support/test_env.h"
#include "tests/support/gui_test.h"
#include "tests/support/my_frame_test_access.h"
#include "tools/core/tool_registry.h"
#include "ui/main/gui/app_services.h"
#include "ui/main/gui/main_frame.h"
#include "ui/main/gui/status_widgets.h"

namespace vt_main_test {

// Some cases install the tool families as the program does at start-up, before the table is
// built; every case starts with an empty tool table, as a fresh process does.
inline const bool kEmptyToolTable = vt_test::ResetBeforeEachTest(ForgetGlobalRouter);

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VtUseXdgFileLayout();
        wxTheApp->SetAppName("Vantorell");
        PrepareSettings();
        state = std::make_unique<AppState>();
        state->InitializeLogger();
        state->LoadSettings();
        service = std::make_unique<ModelService>(*state);
        services.state = state.get();
        services.service = service.get();
        VtSetAppServicesForTesting(&services);
        MyFrame::handlerProbe = [this](const std::string& name) { calls.push_back(name); };
        MyFrame::browserHook = [this](const std::string& url) { opened.push_back(url); };
        VtSetMessageBoxHook([this](const VtMessageBoxRequest& r) {
            boxes.push_back(r.message.utf8_string());
            return wxOK;
        });
        VtSetConfirmHook([this](const VtConfirmRequest&) { return confirmAnswer; });
        // A failed save before leaving asks; the answer keeps the chat open.
        VtSetQuestionHook([this](const VtQuestionRequest& r) {
            boxes.push_back(r.message.utf8_string());
            return wxID_CANCEL;
        });
        VtSetFileDialogHook([this](const VtFileDialogRequest&) {
            return fileAnswer.empty() ? std::vector<wxString>() : std::vector<wxString>{wxString::FromUTF8(fileAnswer)};
        });
        // Dialogs shown through the modal hook answer at once (cancelled unless a test says how);
        // opened paths and one-of-many choices are recorded, never shown.
        VtSetShowModalHook([this](wxDialog& dialog) { return modalAnswer ? modalAnswer(dialog) : wxID_CANCEL; });
        VtSetLauncherHook([this](const std::string& path) {
            launched.push_back(path);
            return true;
        });
        VtSetSingleChoiceHook([this](const VtSingleChoiceRequest& r) {
            boxes.push_back(r.message.utf8_string());
            return -1;
        });
    }

    void TearDown() override
    {
        for (wxWindow* w : std::vector<wxWindow*>(wxTopLevelWindows.begin(), wxTopLevelWindows.end()))
            w->Destroy();
        vt_test::PumpEvents(20);
        service->Shutdown();
        service.reset();
        VtSetAppServicesForTesting(nullptr);
        MyFrame::handlerProbe = nullptr;
        MyFrame::browserHook = nullptr;
        MyFrame::frameFactory = nullptr;
        VtSetMessageBoxHook(nullptr);
        VtSetConfirmHook(nullptr);
        VtSetQuestionHook(nullptr);
        VtSetFileDialogHook(nullptr);
        VtSetShowModalHook(nullptr);
        VtSetLauncherHook(nullptr);
        VtSetSingleChoiceHook(nullptr);
    }

    // Settings written before the settings object reads them.
    virtual void PrepareSettings() {}

    // Makes the stand-in llama-server the program's server (call from PrepareSettings). With
    // `chatReplies` (the JSON objects of its chat answers, in order; the first answers the
    // window's tool-protocol probe) it follows that scenario and returns the path of its request
    // log; without, it answers as it does by default.
    static std::string UseStandInServer(const std::string& chatReplies = {})
    {
        const std::string dir = vt_test::MakeTempDir("standin");
        const std::string resources = dir + "/resources";
        EXPECT_EQ(::mkdir(resources.c_str(), 0700), 0);
        EXPECT_EQ(::symlink((vt_test::BinDir() + "/llama-server").c_str(), (resources + "/llama-server").c_str()), 0);
        ::setenv("VANTORELL_RESOURCES_DIR", resources.c_str(), 1);
        if (chatReplies.empty())
            return {};
        const std::string requestLog = dir + "/requests.log";
        const std::string scenario = dir + "/scenario.json";
        EXPECT_TRUE(vt_test::WriteFile(scenario, R"({"request_log": ")" + requestLog +
                                                     R"(", "routes": {"POST /v1/chat/completions": [)" + chatReplies +
                                                     "]}}"));
        ::setenv("VT_STANDIN_SCENARIO", scenario.c_str(), 1);
        return requestLog;
    }

    // Starts the stand-in on a free port with a model file, as an earlier window of the process
    // would have, and waits until it is ready.
    void StartServer()
    {
        ServerTimings timings;
        timings.pollWaitStepMs = 5;
        timings.killGraceMs = 3000;
        service->Server().SetTimings(timings);
        const std::string model = ServerManager::GetModelsDir() + "/tiny.gguf";
        ASSERT_TRUE(vt_test::WriteFile(model, "GGUF"));
        ServerConfig config = state->MakeServerConfig();
        config.port = vt_test::FreePort();
        service->SetInitialServerStarted();
        ASSERT_TRUE(service->RequestLocalModel(model, config));
        ASSERT_TRUE(vt_test::PumpUntil([this] { return service->IsReady(); }));
    }

    // A shown window whose deferred start-up step has run.
    MyFrame* Open()
    {
        MyFrame* frame = CreateMainFrame();
        frame->Show();
        vt_test::PumpUntil([frame] { return wxWindow::FindFocus() == Internals(frame).inputWidgets.input; }, 2000);
        vt_test::PumpEvents(30);
        return frame;
    }

    // Presses Ctrl+Shift+N in `frame`'s composer; the window it opened, or null.
    static MyFrame* NewWindowByKeys(MyFrame* frame)
    {
        const size_t before = wxTopLevelWindows.size();
        wxUIActionSimulator sim;
        Internals(frame).inputWidgets.input->SetFocus();
        sim.Char('N', wxMOD_CONTROL | wxMOD_SHIFT);
        if (!vt_test::PumpUntil([&] { return wxTopLevelWindows.size() == before + 1; }, 3000))
            return nullptr;
        return dynamic_cast<MyFrame*>(wxTopLevelWindows.GetLast()->GetData());
    }

    // A real click on the row of `path` in the window's sidebar.
    static void ClickSidebarRow(MyFrame* f, const std::string& path, int button = wxMOUSE_BTN_LEFT)
    {
        f->Raise();
        vt_test::PumpEvents(30);
        SidebarListWindow* list = Internals(f).sidebar->ListWindow();
        list->ScrollPathIntoView(path);
        vt_test::PumpEvents(20);
        const int index = list->ItemIndexOfPath(path);
        ASSERT_GE(index, 0) << path;
        const wxRect r = list->ItemRect(static_cast<size_t>(index));
        wxUIActionSimulator sim;
        sim.MouseMove(list->ClientToScreen(wxPoint(r.x + r.width / 3, r.y + r.height / 2)));
        vt_test::PumpEvents(20);
        sim.MouseClick(button);
        vt_test::PumpEvents(60);
    }

    bool Called(const std::string& name) const
    {
        return std::find(calls.begin(), calls.end(), name) != calls.end();
    }

    std::unique_ptr<AppState> state;
    std::unique_ptr<ModelService> service;
    FixedAppServices services;
    std::vector<std::string> calls;
    std::vector<std::string> opened;
    std::vector<std::string> boxes;
    int confirmAnswer = wxYES;
    // What the file dialogs answer (empty: cancelled).
    std::string fileAnswer;
    std::function<int(wxDialog&)> modalAnswer;
    std::vector<std::string> launched;
};

}  // namespace vt_main_test
